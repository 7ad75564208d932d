#pragma once
// A node of an intrusive, circular, doubly linked list of instances. A node that is on no list
// points at itself; a list is a head node of its own (owner null) that is self-linked while
// empty. The collision module keeps its dirty list and its candidate list this way, so moving an
// instance to the front or taking it off costs a few pointer writes and no allocation.

class CInstance;

struct InstanceListLink
{
    explicit InstanceListLink(CInstance* owner = nullptr) : next(this), previous(this), owner(owner) {}
    InstanceListLink(const InstanceListLink&) = delete;
    InstanceListLink& operator=(const InstanceListLink&) = delete;

    bool IsLinked() const { return next != this; }
    bool IsEmpty() const { return next == this; }

    void Unlink()
    {
        next->previous = previous;
        previous->next = next;
        next = this;
        previous = this;
    }
    // Puts `node` right after this one (the front when this is a list head), off any list first.
    void PushFront(InstanceListLink* node)
    {
        node->Unlink();
        node->next = next;
        node->previous = this;
        next->previous = node;
        next = node;
    }

    InstanceListLink* next;
    InstanceListLink* previous;
    CInstance* owner;
};
