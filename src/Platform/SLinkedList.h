#pragma once
// SLinkedList<T>: a doubly linked list of plain values (usually pointers). Nodes come
// zero-filled from the memory manager; the list frees its nodes, never what a value points to.

#include <cstdint>
#include <type_traits>

#include "Platform/MemoryManager.h"

template <typename T>
class SLinkedList
{
    static_assert(std::is_trivially_copyable_v<T>, "values are stored as plain bytes");

public:
    struct Node
    {
        Node* next;
        Node* previous;
        T data;
    };

    SLinkedList() = default;
    ~SLinkedList() { Clear(); }

    SLinkedList(const SLinkedList&) = delete;
    SLinkedList& operator=(const SLinkedList&) = delete;

    Node* Head() const { return m_head; }
    Node* Tail() const { return m_tail; }
    int32_t Count() const { return m_count; }

    // Links a new node holding the value after the tail; null when no node could be made.
    Node* Append(T data)
    {
        auto* node = static_cast<Node*>(MM_ALLOC(sizeof(Node), true));
        if (node == nullptr)
            return nullptr;
        node->data = data;
        node->previous = m_tail;
        if (m_tail != nullptr)
            m_tail->next = node;
        else
            m_head = node;
        m_tail = node;
        ++m_count;
        return node;
    }

    // The first node holding the value, or null.
    Node* Find(T data) const
    {
        for (Node* node = m_head; node != nullptr; node = node->next) {
            if (node->data == data)
                return node;
        }
        return nullptr;
    }

    // Unlinks and frees a node of this list.
    void Remove(Node* node)
    {
        if (node == nullptr)
            return;
        if (node->previous != nullptr)
            node->previous->next = node->next;
        else
            m_head = node->next;
        if (node->next != nullptr)
            node->next->previous = node->previous;
        else
            m_tail = node->previous;
        MM_FREE(node);
        --m_count;
    }

    // Frees every node.
    void Clear()
    {
        for (Node* node = m_head; node != nullptr;) {
            Node* next = node->next;
            MM_FREE(node);
            node = next;
        }
        m_head = nullptr;
        m_tail = nullptr;
        m_count = 0;
    }

private:
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    int32_t m_count = 0;
};
