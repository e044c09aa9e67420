// filestream.cpp - byte streams of the archive tool.
#include "filestream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "filesys.h"
#include "archglue.h"

namespace {
// Size of the buffer of a descriptor taken over for writing: a small file
// goes out in one write, the pieces of a large one straight from the caller.
constexpr size_t kWriteBufferSize = 64 * 1024;
// Pieces at least this large go straight to the file instead of being
// copied into the buffer first.
constexpr size_t kDirectWriteSize = 32 * 1024;
// One buffer is kept between streams, so that extracting many small files
// one after the other does not map and unmap a fresh buffer for each. The
// tool runs on one thread; plain static storage, because the first use of
// a thread-local object with a destructor registers that destructor, which
// takes memory and aborts the process when there is none.
std::unique_ptr<unsigned char[]> g_spareBuffer;
} // namespace

CFileStream::CFileStream() : m_lastError(0), m_file(nullptr) {}

CFileStream::CFileStream(const std::string& name, int flags) : m_lastError(0), m_file(nullptr)
{
    Open(name, flags);
}

bool CFileStream::WriteOut(const unsigned char* data, size_t length)
{
    while (length > 0) {
        if (m_misplaced) {
            m_lastError = errno = EBUSY;
            return false;
        }
        // Recorded before the write: an interrupt that falls between the
        // write and the look at where it landed still finds the run's own
        // bytes at the end.
        if (m_watch)
            m_placement->pending.store(length);
        ssize_t n = ::write(m_fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (m_watch)
            m_placement->pending.store(n > 0 ? static_cast<uint64_t>(n) : 0);
        if (n <= 0) {
            m_lastError = n < 0 ? errno : ENOSPC;
            errno = m_lastError;
            return false;
        }
        if (m_watch) {
            // In append mode the position after the write is where it ended.
            off64_t after = lseek64(m_fd, 0, SEEK_CUR);
            if (after < 0) {
                m_lastError = errno;
                return false;
            }
            uint64_t end = static_cast<uint64_t>(after);
            uint64_t landed = end - static_cast<uint64_t>(n);
            if (landed != m_placement->end.load()) {
                // Only the bytes of this write are known to be this run's
                // and to lie at the end.
                m_misplaced = true;
                m_placement->steady.store(false);
                m_placement->from.store(landed);
            }
            m_placement->end.store(end);
            m_placement->pending.store(0);
            m_placement->steady.store(true);
            if (!m_misplaced)
                m_runEnd = end;
            if (m_misplaced) {
                m_lastError = errno = EBUSY;
                return false;
            }
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool CFileStream::Drain()
{
    size_t n = m_fill;
    m_fill = 0;
    return n == 0 || WriteOut(m_buffer.get(), n);
}

bool CFileStream::CloseDescriptor()
{
    bool ok = Drain();
    int e = errno;
    if (::close(m_fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    m_fd = -1;
    if (m_buffer && !g_spareBuffer)
        g_spareBuffer = std::move(m_buffer);
    m_buffer.reset();
    if (!ok)
        m_lastError = e;
    errno = ok ? 0 : e;
    return ok;
}

void CFileStream::CloseQuietly()
{
    if (m_fd >= 0 && !CloseDescriptor()) {
        std::string text;
        GetErrnoText(text);
        ReportText("ZORMUV: error closing file! " + text);
    }
    if (m_file == nullptr)
        return;
    FILE* f = m_file;
    m_file = nullptr;
    if (fclose(f) != 0) {
        std::string text;
        GetErrnoText(text);
        ReportText("ZORMUV: error closing file! " + text);
    }
}

CFileStream::~CFileStream()
{
    CloseQuietly();
}

static const char* ModeOfFlags(int flags)
{
    if (flags & FS_APPEND) return "a";
    if (flags & FS_WRITE) return "w";
    if (flags & FS_READ) return "r";
    if (flags & FS_UPDATE) return "r+";
    return nullptr;
}

void CFileStream::Open(const std::string& name, int flags)
{
    const char* mode = ModeOfFlags(flags);
    if (mode == nullptr)
        return;
    if (m_file != nullptr || m_fd >= 0)
        CloseQuietly();
    m_stdioBuffer.reset();
    // A standard stream the caller closed is not there, whatever holds its
    // number meanwhile.
    if (NamesClosedStandardStream(name)) {
        m_lastError = errno;
        return;
    }
    if (flags & FS_OWN_FILE) {
        int how = mode[0] == 'a'   ? O_WRONLY | O_CREAT | O_APPEND
                  : mode[0] == 'w' ? O_WRONLY | O_CREAT | O_TRUNC
                  : mode[1] == '+' ? O_RDWR
                                   : O_RDONLY;
        int fd = OpenOwnFile(name, how);
        if (fd >= 0 && (m_file = fdopen(fd, mode)) == nullptr) {
            int e = errno;
            ::close(fd);
            errno = e;
        }
        if (m_file == nullptr) {
            m_lastError = errno;
            if (m_lastError == ENOMEM)
                throw std::bad_alloc();
        }
        return;
    }
    if (name.size() >= PATH_MAX && mode[0] == 'r' && mode[1] == '\0') {
        // Too long for one system call: reached a piece at a time.
        int fd = OpenAnyPath(name, O_RDONLY);
        if (fd < 0)
            m_lastError = errno;
        else
            Attach(fd, mode);
        return;
    }
    m_file = fopen64(name.c_str(), mode);
    if (m_file == nullptr) {
        m_lastError = errno;
        // The stream itself could not be had: the run ends for lack of
        // memory, not for the file.
        if (m_lastError == ENOMEM)
            throw std::bad_alloc();
    }
}

bool CFileStream::Attach(int fd, const char* mode)
{
    if (m_file != nullptr || m_fd >= 0)
        CloseQuietly();
    m_stdioBuffer.reset();
    if (fd < 0)
        return false;
    if (mode[0] == 'w' && mode[1] == '\0') {
        m_fd = fd;
        m_fill = 0;
        return true;
    }
    m_file = fdopen(fd, mode);
    if (m_file == nullptr) {
        m_lastError = errno;
        ::close(fd);
        return false;
    }
    return true;
}

bool CFileStream::SetBuffer(size_t size)
{
    if (m_file == nullptr || size == 0)
        return false;
    std::unique_ptr<char[]> buffer(new char[size]);
    if (setvbuf(m_file, buffer.get(), _IOFBF, size) != 0)
        return false;
    m_stdioBuffer = std::move(buffer);
    return true;
}

bool CFileStream::IsOpen()
{
    return m_file != nullptr || m_fd >= 0;
}

bool CFileStream::Read(void* buffer, uint64_t length, uint64_t& count)
{
    count = 0;
    if (m_fd >= 0) {
        // A watched archive is read through its descriptor, after what is
        // pending went out.
        if (!Drain())
            return false;
        unsigned char* to = static_cast<unsigned char*>(buffer);
        while (count < length) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(length - count, SSIZE_MAX));
            ssize_t n = ::read(m_fd, to + count, want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_lastError = errno;
                return false;
            }
            if (n == 0)
                break;
            count += static_cast<uint64_t>(n);
        }
        return true;
    }
    if (m_file == nullptr) {
        m_lastError = EBADF;
        return false;
    }
    count = fread(buffer, 1, length, m_file);
    if (count == length || feof(m_file))
        return true;
    m_lastError = errno;
    return false;
}

bool CFileStream::Write(const void* buffer, uint64_t length, uint64_t& count)
{
    count = 0;
    if (m_fd >= 0) {
        const unsigned char* data = static_cast<const unsigned char*>(buffer);
        if (!m_buffer) {
            if (g_spareBuffer)
                m_buffer = std::move(g_spareBuffer);
            else
                m_buffer.reset(new unsigned char[kWriteBufferSize]);
        }
        if (length >= kDirectWriteSize || length > kWriteBufferSize - m_fill) {
            if (!Drain())
                return false;
            if (length >= kDirectWriteSize) {
                if (!WriteOut(data, static_cast<size_t>(length)))
                    return false;
                count = length;
                return true;
            }
        }
        if (length > 0)
            memcpy(m_buffer.get() + m_fill, data, static_cast<size_t>(length));
        m_fill += static_cast<size_t>(length);
        count = length;
        return true;
    }
    if (m_file == nullptr) {
        m_lastError = EBADF;
        return false;
    }
    count = fwrite(buffer, 1, length, m_file);
    if (count == length)
        return true;
    m_lastError = errno;
    return false;
}

// Moves the position of a taken-over descriptor after writing out what is
// pending.
static bool SeekDescriptor(int fd, off64_t offset, int whence, int& error)
{
    if (lseek64(fd, offset, whence) < 0) {
        error = errno;
        return false;
    }
    return true;
}

bool CFileStream::SeekTo(uint64_t offset)
{
    if (m_fd >= 0)
        return Drain() && SeekDescriptor(m_fd, static_cast<off64_t>(offset), SEEK_SET, m_lastError);
    if (m_file == nullptr)
        return false;
    if (fseeko64(m_file, static_cast<off64_t>(offset), SEEK_SET) != 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}

bool CFileStream::MoveFlPtr(int64_t offset)
{
    if (m_fd >= 0)
        return Drain() && SeekDescriptor(m_fd, static_cast<off64_t>(offset), SEEK_CUR, m_lastError);
    if (m_file == nullptr) {
        m_lastError = EBADF;
        return false;
    }
    if (fseeko64(m_file, static_cast<off64_t>(offset), SEEK_CUR) != 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}

bool CFileStream::SeekEnd()
{
    if (m_fd >= 0)
        return Drain() && SeekDescriptor(m_fd, 0, SEEK_END, m_lastError);
    if (m_file == nullptr)
        return false;
    if (fseeko64(m_file, 0, SEEK_END) != 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}

bool CFileStream::Tell(uint64_t& position)
{
    if (m_fd >= 0) {
        off64_t p = lseek64(m_fd, 0, SEEK_CUR);
        position = p < 0 ? 0 : static_cast<uint64_t>(p) + m_fill;
        return true;
    }
    if (m_file == nullptr)
        return false;
    off64_t p = ftello64(m_file);
    position = p < 0 ? 0 : static_cast<uint64_t>(p);
    return true;
}

bool CFileStream::Truncate()
{
    if (m_fd >= 0) {
        uint64_t p = 0;
        return Drain() && Tell(p) && TruncateAt(p);
    }
    if (m_file == nullptr)
        return false;
    off64_t p = ftello64(m_file);
    if (p < 0)
        return false;
    return TruncateAt(static_cast<uint64_t>(p));
}

bool CFileStream::TruncateAt(uint64_t length)
{
    if (m_fd >= 0 && !Drain())
        return false;
    if (m_file == nullptr && m_fd < 0)
        return false;
    if (m_file != nullptr)
        fflush(m_file);
    if (ftruncate64(GetDescriptor(), static_cast<off64_t>(length)) != 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}

bool CFileStream::Close()
{
    if (m_fd >= 0)
        return CloseDescriptor();
    if (m_file != nullptr) {
        FILE* f = m_file;
        m_file = nullptr;
        if (fclose(f) == 0)
            return true;
    }
    m_lastError = errno;
    return errno == 0;
}

bool CFileStream::Flush()
{
    if (m_fd >= 0)
        return Drain();
    if (m_file == nullptr)
        return false;
    if (fflush(m_file) != 0) {
        m_lastError = errno;
        return false;
    }
    return true;
}

bool CFileStream::SetUnbuffered()
{
    if (m_fd >= 0)
        return Drain();
    return m_file != nullptr && setvbuf(m_file, nullptr, _IONBF, 0) == 0;
}

bool CFileStream::WatchPlacement(uint64_t at, CWritePlacement* placement)
{
    if (m_fd < 0) {
        if (m_file == nullptr) {
            errno = EBADF;
            return false;
        }
        // The descriptor, in append mode as the stream was, outlives the
        // stdio stream.
        if (fflush(m_file) != 0)
            return false;
        int fd = fcntl(fileno(m_file), F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            return false;
        FILE* f = m_file;
        m_file = nullptr;
        fclose(f);
        m_stdioBuffer.reset();
        m_fd = fd;
        m_fill = 0;
    }
    // Each write must land at the end, which tells where it landed.
    int mode = fcntl(m_fd, F_GETFL);
    if (mode < 0 || ((mode & O_APPEND) == 0 && fcntl(m_fd, F_SETFL, mode | O_APPEND) != 0))
        return false;
    m_placement = placement;
    m_placement->steady.store(false);
    m_placement->from.store(at);
    m_placement->end.store(at);
    m_placement->pending.store(0);
    m_placement->steady.store(true);
    m_runEnd = at;
    m_misplaced = false;
    m_watch = true;
    return true;
}

int CFileStream::GetDescriptor() const
{
    if (m_fd >= 0)
        return m_fd;
    return m_file == nullptr ? -1 : fileno(m_file);
}

// --- CNullStream ---------------------------------------------------------

bool CNullStream::Read(void*, uint64_t length, uint64_t& count)
{
    count = length;
    return true;
}

bool CNullStream::Write(const void*, uint64_t length, uint64_t& count)
{
    count = length;
    return true;
}

void CNullStream::Open(const std::string&, int) {}

bool CNullStream::IsOpen()
{
    return true;
}

// --- CBufferedStream -----------------------------------------------------

CBufferedStream::~CBufferedStream()
{
    delete[] m_buffer;
    m_buffer = nullptr;
    m_readPos = nullptr;
    m_length = 0;
    m_capacity = 0;
}

bool CBufferedStream::Read(void* buffer, uint64_t length, uint64_t& count)
{
    count = 0;
    if (m_readPos == nullptr)
        return false;
    uint64_t consumed = static_cast<uint64_t>(m_readPos - m_buffer);
    if (consumed >= m_length)
        return true;
    uint64_t n = m_length - consumed;
    if (n > length)
        n = length;
    memcpy(buffer, m_readPos, n);
    m_readPos += n;
    count = n;
    return true;
}

bool CBufferedStream::Write(const void* data, uint64_t size, uint64_t& count)
{
    count = 0;
    if (size > UINT64_MAX - m_length)
        throw std::bad_alloc();
    uint64_t needed = m_length + size;
    if (needed > m_capacity) {
        // Grown by half again at least, so that a run of small writes
        // copies the contents a bounded number of times per byte.
        uint64_t capacity = m_capacity + m_capacity / 2;
        if (capacity < needed)
            capacity = needed;
        if (capacity < 256)
            capacity = 256;
        unsigned char* fresh = new unsigned char[capacity];
        if (m_length)
            memcpy(fresh, m_buffer, m_length);
        if (m_readPos != nullptr)
            m_readPos = fresh + (m_readPos - m_buffer);
        delete[] m_buffer;
        m_buffer = fresh;
        m_capacity = capacity;
    }
    if (size)
        memcpy(m_buffer + m_length, data, size);
    m_length = needed;
    count = size;
    return true;
}

void CBufferedStream::SetData(const void* data, uint64_t length)
{
    delete[] m_buffer;
    m_buffer = nullptr;
    m_capacity = 0;
    m_buffer = new unsigned char[length ? length : 1];
    m_capacity = length ? length : 1;
    if (length)
        memcpy(m_buffer, data, length);
    m_length = length;
    m_readPos = m_buffer;
}

void CBufferedStream::Open(const std::string&, int) {}

bool CBufferedStream::IsOpen()
{
    return true;
}
