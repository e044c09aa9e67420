// filestream.h - byte streams of the archive tool: files, null and memory.
#ifndef ZOR_ARCHIVE_FILESTREAM_H
#define ZOR_ARCHIVE_FILESTREAM_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// Open flags, tested in this order: append, write, read, read-update.
enum : int {
    FS_APPEND = 0x10000000,   // "a"
    FS_WRITE  = 0x20000000,   // "w"
    FS_READ   = 0x40000000,   // "r"
    FS_UPDATE = 0x02000000,   // "r+"
    // Beside one of the above: the name is one the tool chose itself (the
    // default archive), opened only by the rule of OpenOwnFile.
    FS_OWN_FILE = 0x01000000
};

// Where a writer without a lock finds its own bytes at the end of the file:
// from `from` to `end`, one after the other. Kept up to date by the stream
// with single stores, so that an interrupt handler may read it at any time:
// `steady` is false while both change. `pending` is the length of the
// write under way, set before it is made and cleared once `end` takes it
// in: a file that ends `pending` bytes behind `end` ends with that write.
struct CWritePlacement {
    std::atomic<uint64_t> from{0};
    std::atomic<uint64_t> end{0};
    std::atomic<uint64_t> pending{0};
    std::atomic<bool> steady{false};
};

class CFileStream {
public:
    CFileStream();
    CFileStream(const std::string& name, int flags);
    virtual ~CFileStream();

    virtual bool Read(void* buffer, uint64_t length, uint64_t& count);
    virtual bool Write(const void* buffer, uint64_t length, uint64_t& count);
    virtual void Open(const std::string& name, int flags);
    virtual bool IsOpen();

    // Takes over an already opened descriptor (used where the descriptor
    // was opened with O_NOFOLLOW or below a directory descriptor).
    // The descriptor is closed on failure; false then. A descriptor taken
    // over for writing ("w") is written through the stream's own buffer
    // with plain system calls, without stdio.
    bool Attach(int fd, const char* mode);
    // Gives the stdio stream a buffer of `size` bytes owned by the stream
    // (before the first read or write).
    bool SetBuffer(size_t size);

    bool SeekTo(uint64_t offset);
    bool MoveFlPtr(int64_t offset);
    bool SeekEnd();
    bool Tell(uint64_t& position);
    bool Truncate();
    bool TruncateAt(uint64_t length);
    bool Close();
    bool Flush();
    // Reads and writes go straight to the file, without a stdio buffer.
    bool SetUnbuffered();
    int GetLastError() const { return m_lastError; }
    int GetDescriptor() const;
    // For a writer without a lock, whose file is open in append mode: from
    // here on the stream writes with plain system calls (a stdio stream
    // gives way to its descriptor) and checks where each write landed. The
    // first must land at `at`, each further one where the one before
    // ended; one that lands elsewhere (another program wrote to the file in
    // between) fails with EBUSY, and the stream writes nothing more. Where
    // this run's own bytes at the end lie is kept in placement, which must
    // outlive the stream's writing. A descriptor that is not in append mode
    // yet (a create) is put into it. Reads go to the descriptor too. False
    // when the stream can not be switched (errno says why).
    bool WatchPlacement(uint64_t at, CWritePlacement* placement);
    // Whether a watched write landed elsewhere than expected.
    bool Misplaced() const { return m_misplaced; }
    // Where the watched writes that landed one after the other from `at`
    // end (before the one that landed elsewhere).
    uint64_t RunEnd() const { return m_runEnd; }
    const CWritePlacement* Placement() const { return m_placement; }

protected:
    void CloseQuietly();
    // Writes out what the own buffer of a taken-over descriptor holds.
    bool Drain();
    bool WriteOut(const unsigned char* data, size_t length);
    bool CloseDescriptor();

    int m_lastError;
    FILE* m_file;
    // A descriptor taken over for writing, with its buffer (m_fill bytes
    // pending); -1 when the stream is a stdio stream or closed.
    int m_fd = -1;
    size_t m_fill = 0;
    std::unique_ptr<unsigned char[]> m_buffer;
    std::unique_ptr<char[]> m_stdioBuffer;
    bool m_watch = false;
    bool m_misplaced = false;
    uint64_t m_runEnd = 0;
    CWritePlacement* m_placement = nullptr;
};

// Accepts and produces nothing.
class CNullStream : public CFileStream {
public:
    CNullStream() {}
    ~CNullStream() override {}
    bool Read(void* buffer, uint64_t length, uint64_t& count) override;
    bool Write(const void* buffer, uint64_t length, uint64_t& count) override;
    void Open(const std::string& name, int flags) override;
    bool IsOpen() override;
};

// Growable memory buffer.
class CBufferedStream : public CFileStream {
public:
    CBufferedStream() : m_readPos(nullptr), m_buffer(nullptr), m_length(0), m_capacity(0) {}
    ~CBufferedStream() override;
    bool Read(void* buffer, uint64_t length, uint64_t& count) override;
    bool Write(const void* buffer, uint64_t length, uint64_t& count) override;
    void Open(const std::string& name, int flags) override;
    bool IsOpen() override;

    // Replaces the contents by a copy of data and sets the read position
    // to its start.
    void SetData(const void* data, uint64_t length);
    const unsigned char* GetBuffer() const { return m_buffer; }
    uint64_t GetLength() const { return m_length; }

private:
    unsigned char* m_readPos;
    unsigned char* m_buffer;
    uint64_t m_length;
    uint64_t m_capacity;   // bytes allocated at m_buffer
};

#endif
