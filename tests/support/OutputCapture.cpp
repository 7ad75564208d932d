/*
 * Points a descriptor at a memory file until Finish puts the saved one back and returns the text;
 * calling Finish again returns the same text.
 */
#include "support/OutputCapture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

COutputCapture::COutputCapture(int fd) : m_fd(fd)
{
    // Text buffered earlier goes to its old target, not the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    m_memory = memfd_create("output-capture", 0);
    m_saved = dup(fd);
    if (m_memory >= 0 && m_saved >= 0)
        dup2(m_memory, fd);
}

COutputCapture::~COutputCapture() { Finish(); }

std::string COutputCapture::Finish()
{
    if (m_saved < 0)
        return m_text;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(m_saved, m_fd);
    close(m_saved);
    m_saved = -1;
    if (m_memory >= 0) {
        char buffer[4096];
        off_t offset = 0;
        ssize_t got;
        // pread, because writing left the shared file position at the end.
        while ((got = pread(m_memory, buffer, sizeof buffer, offset)) > 0) {
            m_text.append(buffer, static_cast<size_t>(got));
            offset += got;
        }
        close(m_memory);
        m_memory = -1;
    }
    return m_text;
}
