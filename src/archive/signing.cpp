// signing.cpp - signed manifests on the archive tool's side: the manifest
// entry, its verification before a walk, the digests after it, signing and
// the verification of an external manifest (-M).
#include "signing.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "application.h"
#include "archglue.h"
#include "archive.h"
#include "blocks.h"
#include "command.h"
#include "entry.h"
#include "except.h"
#include "filesys.h"
#include "logman.h"
#include "options.h"
#include "zormftutil.h"

namespace {

// The crypto library's code for memory that ran out (SSF_API_NOMEMORY).
constexpr int kSsfNoMemory = 4;

// Whether a manifest failure with code r was caused by memory that ran
// out, in the manifest library or in the crypto library below it: that is
// no manifest, signature or revocation error, and the run ends as it does
// anywhere else when memory runs out ("can not allocate new memory", 2).
bool FailedForMemory(SMF_CTX* ctx, int r)
{
    return r == SMF_ENOMEM ||
           (r != 0 && (ManifestGetSsfRc(ctx) == kSsfNoMemory || ManifestGetSmfRc(ctx) == SMF_ENOMEM));
}

// The same for a signing whose time stamp could not be had. The manifest
// library answers SMF_ENOMEM when the exchange ran out of memory in any of
// its layers; the text is looked at too, for the crypto library's code and
// the exchange's low-memory state.
bool TimestampFailedForMemory(SMF_CTX* ctx, int r)
{
    if (r == SMF_ENOMEM || ManifestGetSmfRc(ctx) == SMF_ENOMEM)
        return true;
    const std::string text = ManifestGetErrorText(ctx);
    const std::string name = std::string("SsfErrorName(") + std::to_string(kSsfNoMemory) + ") == \"" +
                             ManifestSsfErrorName(kSsfNoMemory) + "\"";
    return text.find(name) != std::string::npos || text.find(SMFUTIL_LOWMEM_TEXT) != std::string::npos;
}

// Raises the manifest error of a context with code r.
[[noreturn]] void RaiseManifestError(SMF_CTX* ctx, int r)
{
    if (FailedForMemory(ctx, r))
        throw std::bad_alloc();
    if (r == 8)
        throw CInvalSignatureExcept(ManifestGetErrorText(ctx), ManifestGetSsfRc(ctx));
    throw CInvalManifestExcept(ManifestGetErrorText(ctx), r, ManifestGetSsfRc(ctx));
}

void Report(const std::string& text)
{
    ReportText(text);
}

// A verification that passed with a warning (a key of a validation or an
// external profile, no revocation list) leaves the warning's code and text
// in the archive's context, and the manifest library keeps the first code it
// meets. A digest that fails later (an entry the manifest does not cover, a
// changed file) would then be reported under the warning's heading and code,
// with the warning as its detail. The warning describes no failure: it is
// kept with the archive for the signature report and taken out of the
// context, whose severity still tells that there was one.
void SetAsideAcceptedWarning(COpenArchive* archive)
{
    SMF_CTX* ctx = archive->GetManifestContext();
    if (ctx->error_text == nullptr && ctx->smf_rc == 0 && ctx->ssf_rc == 0)
        return;
    archive->SetAcceptedWarning(ManifestGetErrorText(ctx));
    free(ctx->error_text);   // the library's heap text, as its own clean-up frees it
    ctx->error_text = nullptr;
    ctx->smf_rc = 0;
    ctx->ssf_rc = 0;
}

// Input of unknown length (a pipe, a terminal, a character device) is read
// to its end, up to these many bytes; a regular file is read over the size
// its status gives, which must not exceed them either.
constexpr uint64_t kCrlStreamLimit = 64ull << 20;
constexpr uint64_t kManifestStreamLimit = 256ull << 20;

enum class SideRead { Ok, CannotOpen, CannotRead };

// Reads the whole of a file named on the command line (-crl, -M). On
// failure, errno tells why: a directory gives EISDIR, input beyond the
// limit EFBIG, a file that ends before its size EIO. With ownFile (a name
// the tool chose itself) the file is opened only by the rule of OpenOwnFile.
SideRead ReadSideFile(const char* path, uint64_t streamLimit, std::vector<char>& data,
                      bool ownFile = false)
{
    data.clear();
    int fd = ownFile                           ? OpenOwnFile(path, O_RDONLY)
             : NamesClosedStandardStream(path) ? -1
                                               : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return SideRead::CannotOpen;
    struct Closer {
        int fd;
        ~Closer()
        {
            int saved = errno;
            close(fd);
            errno = saved;
        }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0)
        return SideRead::CannotRead;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return SideRead::CannotOpen;
    }
    bool regular = S_ISREG(st.st_mode);
    uint64_t want = regular ? static_cast<uint64_t>(st.st_size) : streamLimit + 1;
    // A regular file is held to the same bound as a stream, before a byte
    // of it is read.
    if (regular && want > streamLimit) {
        errno = EFBIG;
        return SideRead::CannotRead;
    }
    constexpr size_t kPiece = 65536;
    uint64_t done = 0;
    while (done < want) {
        size_t piece = static_cast<size_t>(want - done < kPiece ? want - done : kPiece);
        if (data.size() < done + piece)
            data.resize(static_cast<size_t>(done + piece));
        ssize_t n = read(fd, data.data() + done, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            data.clear();
            return SideRead::CannotRead;
        }
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    data.resize(static_cast<size_t>(done));
    if (regular && done < want) {
        data.clear();
        errno = EIO;
        return SideRead::CannotRead;
    }
    if (!regular && done > streamLimit) {
        data.clear();
        errno = EFBIG;
        return SideRead::CannotRead;
    }
    return SideRead::Ok;
}

// A manifest context of one call: its heap parts are freed with it, on the
// error paths as well.
struct ContextRelease {
    void operator()(SMF_CTX* ctx) const
    {
        ManifestFreeContext(ctx);
        delete ctx;
    }
};
using OwnedContext = std::unique_ptr<SMF_CTX, ContextRelease>;

} // namespace

unsigned char* ReadManifestEntry(COpenArchive* archive, uint64_t* size, uint64_t* offset,
                                 std::string* behind)
{
    if (behind != nullptr)
        behind->clear();
    bool manifestMet = false;
    CFileStream& s = archive->GetStream();
    uint64_t here = 0;
    s.Tell(here);
    archive->Rewind();
    unsigned char* result = nullptr;
    std::unique_ptr<CBlockBuffer> own;
    if (g_currentBlockBuffer == nullptr) {
        own.reset(new CBlockBuffer());
        g_currentBlockBuffer = own.get();
    }
    // An archive signed, appended to and signed again by an earlier
    // release holds more than one manifest entry: the last one is the
    // newest and the only one that covers every entry before it, so it is
    // the one taken (the signing walk takes the same one).
    try {
        for (CDirEntry* e = archive->FirstEntry(); e != nullptr; e = archive->NextEntry()) {
            if (!e->IsManifest()) {
                if (behind != nullptr && manifestMet && behind->empty())
                    *behind = e->GetName();
                e->~CDirEntry();
                continue;
            }
            manifestMet = true;
            if (behind != nullptr)
                behind->clear();
            CSignedManifest* m = static_cast<CSignedManifest*>(e);
            CEntryHolder holder(e);
            m->DataStream() = &m->m_bufferedStream;
            m->ExtractData(archive, true);
            uint64_t length = m->m_bufferedStream.GetLength();
            if (EntryDataLength(m->Header()) != 0) {
                if (size != nullptr) {
                    unsigned char* text = static_cast<unsigned char*>(malloc(length ? length : 1));
                    if (text == nullptr)
                        throw std::bad_alloc();
                    if (length)
                        memcpy(text, m->m_bufferedStream.GetBuffer(), length);
                    free(result);
                    result = text;
                    *size = length;
                }
                if (offset != nullptr)
                    *offset = m->m_recordOffset;
            }
        }
    } catch (...) {
        if (own)
            g_currentBlockBuffer = nullptr;
        free(result);
        throw;
    }
    if (own)
        g_currentBlockBuffer = nullptr;
    s.SeekTo(here);
    return result;
}

void CheckSignedState(COpenArchive* archive, bool mustBeSigned, const std::string& message,
                      int code)
{
    uint64_t offset = 0;
    ReadManifestEntry(archive, nullptr, &offset);
    if (mustBeSigned) {
        if (offset != 0)
            return;
    } else if (static_cast<int64_t>(offset) <= 0) {
        return;
    }
    throw CExcept(message, code, false);
}

int VerifyManifestData(SMF_CTX* ctx, const char* text, uint64_t length, CApplication* app,
                       bool fileCheck)
{
    COptions* o = app->GetOptions();
    std::vector<char> crl;
    const char* path = o->m_revocationList;
    if (path != nullptr) {
        SideRead how = ReadSideFile(path, kCrlStreamLimit, crl);
        if (how == SideRead::CannotOpen)
            throw CInvalManifestExcept(std::string("Cannot open CRL file >") + path + "< (" +
                                           strerror(errno) + ")",
                                       0, 0);
        if (how == SideRead::CannotRead)
            throw CInvalManifestExcept(std::string("CRL file could not be read >") + path + "< (" +
                                           strerror(errno) + ")",
                                       0, 0);
        // Empty CRL data skips the revocation check without a word from
        // the manifest library: the user is told here.
        if (crl.empty())
            Report(std::string("ZORMUV: warning: CRL file ") + path +
                   " is empty, no revocation check was made");
    }
    // Given but empty CRL data is not the same as none: the pointer stays
    // set.
    static const char kNoBytes = 0;
    const unsigned char* crlData = reinterpret_cast<const unsigned char*>(
        path == nullptr ? nullptr : crl.empty() ? &kNoBytes : crl.data());
    size_t crlLength = crl.size();
    int r;
    if (o->m_verbose) {
        if (fileCheck)
            r = ManifestVerifyFiles(ctx, text, length, o->m_keyFile, o->m_keyPassword, crlData,
                                    crlLength);
        else
            r = ManifestVerifySignatureOnly(ctx, text, length, o->m_keyFile, o->m_keyPassword,
                                            crlData, crlLength);
    } else {
        r = ManifestVerify(ctx, text, length, o->m_keyFile, o->m_keyPassword, crlData,
                           crlLength, fileCheck ? 1 : 0, 0);
    }
    if (ManifestGetSeverity(ctx) == 1 || r == 24)
        r = 0;
    return r;
}

int VerifyManifestWithFiles(SMF_CTX* ctx, const char* text, uint64_t length, CApplication* app)
{
    return VerifyManifestData(ctx, text, length, app, true);
}

void LoadSigningLibrary(CApplication* app)
{
    COptions* o = app->GetOptions();
    if (!(o->m_signatureHandling || o->m_signRequested || o->m_commandCode == CMD_SIGN))
        return;
    // The same set-up the archive's own context gets later, in a context of
    // its own: the library stays loaded, the context goes.
    OwnedContext scratch(new SMF_CTX());
    memset(scratch.get(), 0, sizeof(SMF_CTX));
    int r = ManifestInit(scratch.get(), o->m_securityLibrary, o->m_fileHashAlgorithm,
                         o->m_signatureFormat, o->m_signatureHashAlgorithm);
    if (r != 0) {
        if (r == SMF_ENOMEM)
            throw std::bad_alloc();
        // Raised as the plain error it prints as (text and exit code of the
        // manifest error): no archive was opened yet, so none is removed or
        // cut back for it, also not one that exists under the name.
        throw CExcept(CInvalManifestExcept(ManifestGetErrorText(scratch.get()), r, 0));
    }
}

void VerifyArchiveSignature(SignMode mode, COpenArchive* archive, CApplication* app)
{
    COptions* o = app->GetOptions();
    SMF_CTX* ctx = archive->GetManifestContext();
    if (mode == SIGN_WRITING) {
        if (!(o->m_signatureHandling || o->m_signRequested || o->m_commandCode == CMD_SIGN))
            return;
        int r = ManifestInit(ctx, o->m_securityLibrary, o->m_fileHashAlgorithm,
                             o->m_signatureFormat, o->m_signatureHashAlgorithm);
        if (r != 0) {
            if (r == SMF_ENOMEM)
                throw std::bad_alloc();
            throw CInvalManifestExcept(ManifestGetErrorText(ctx), r, 0);
        }
        if (o->m_commandCode == CMD_CREATE)
            return;
        CNullStream null;
        archive->Rewind();
        OwnedContext stored(new SMF_CTX());
        memset(stored.get(), 0, sizeof(SMF_CTX));
        int64_t storedOffset = -1;
        bool manifestLast = false;   // nothing follows the old manifest entry
        int counter = 0;
        r = 0;
        for (CDirEntry* e = archive->FirstEntry(); e != nullptr && r == 0;
             e = archive->NextEntry()) {
            CEntryHolder holder(e);
            if (e->IsManifest()) {
                CSignedManifest* m = static_cast<CSignedManifest*>(e);
                m->m_manifest = stored.get();
                m->DataStream() = &m->m_bufferedStream;
                m->ExtractData(archive, true);
                storedOffset = static_cast<int64_t>(m->m_recordOffset);
                manifestLast = true;
                if (o->m_signatureHandling) {
                    ManifestFreeContext(stored.get());   // an earlier manifest entry's
                    r = ManifestInit(stored.get(), o->m_securityLibrary, "SHA256",
                                     "PKCS7-TSTAMP", "SHA256");
                    if (r == 0)
                        r = VerifyManifestData(
                            stored.get(),
                            reinterpret_cast<const char*>(m->m_bufferedStream.GetBuffer()),
                            m->m_bufferedStream.GetLength(), app, false);
                } else {
                    ManifestFreeContext(stored.get());
                    memset(stored.get(), 0, sizeof(SMF_CTX));
                }
            } else {
                manifestLast = false;
                e->DataStream() = &null;
                e->ExtractData(archive, true);
                if (e->IsHashed() && !e->IsHashValid())
                    ++counter;
            }
        }
        if (r != 0)
            RaiseManifestError(stored.get(), r);
        // Entries behind the manifest were added after it was signed: the
        // content was modified, whether or not the stored manifest is
        // verified. Signing such an archive again would leave the old
        // manifest in front of the new one (overwriting it would lose the
        // entries behind it), so it is refused before anything is written,
        // with -V and without.
        bool modified = storedOffset > 0 && !manifestLast;
        // A digest that could not be made for want of memory leaves its
        // entry out of the manifest: that is memory, not a changed archive.
        if (FailedForMemory(ctx, ManifestGetSmfRc(ctx)))
            throw std::bad_alloc();
        if (!modified && o->m_signatureHandling && stored->used_len != 0) {
            // Only a comparison that judged the two manifests different
            // (a missing, extra or changed entry) says "modified"; any other
            // failure of it is reported as what it is.
            int c = ManifestCompare(ctx, stored.get());
            if (c == SMF_EBODY_NOT_EQUAL || c == SMF_EFILENOTFOUND || c == SMF_EDIGEST)
                modified = true;
            else if (c != 0)
                RaiseManifestError(ctx, c);
        }
        if (modified)
            throw CInvalManifestExcept("Archive " + archive->GetName() +
                                           " is already signed, but the content was modified.\n"
                                           "        This is not supported!",
                                       0, 0);
        ManifestFreeContext(stored.get());
        // The new entries go over the old manifest entry, the last one.
        if (counter == 0 && storedOffset > 0)
            archive->GetStream().SeekTo(static_cast<uint64_t>(storedOffset));
        else
            archive->GetStream().SeekEnd();
        CheckArchiveDigests(archive, nullptr, counter);
        return;
    }

    if (!(o->m_signatureHandling || o->m_signRequested))
        return;
    uint64_t size = 0;
    std::string behind;
    unsigned char* text = ReadManifestEntry(archive, &size, nullptr, &behind);
    std::unique_ptr<unsigned char, void (*)(void*)> textOwner(text, free);   // also when thrown
    int r = 0;
    SMF_CTX* used = ctx;
    if (archive->ManifestSeen()) {
        r = ManifestInit(ctx, o->m_securityLibrary, "SHA256", "PKCS7-TSTAMP", "SHA256");
        if (r == 0)
            r = VerifyManifestData(ctx, reinterpret_cast<const char*>(text), size, app, false);
    } else if (o->m_signatureHandling) {
        textOwner.reset();
        errno = 0;   // no system call failed
        throw CExcept("ZORMUV: " + archive->GetName() + " is not digitally signed", 59, true);
    } else {
        used = nullptr;
    }
    textOwner.reset();
    if (r == 0 && used != nullptr)
        SetAsideAcceptedWarning(archive);
    // The last manifest entry is the one verified, so whatever follows it
    // (a file, a link, a directory) came after the signature: it is not
    // covered, and verification (-V) must not take it as verified. The
    // signature itself verified, so no crypto-library code goes with it.
    // Without -V the archive is read as it is, and the user is told.
    if (r == 0 && used != nullptr && !behind.empty()) {
        std::string text = "Entry >" + behind +
                           "< is not in the manifest: it follows the signed manifest entry";
        if (o->m_signatureHandling)
            throw CInvalSignatureExcept(text, 0);
        Report("ZORMUV: warning: " + text);
    }
    if (r == 0) {
        if (o->m_externalManifest == nullptr || !FileExists(o->m_externalManifest))
            return;
        r = ManifestLoadExternal(used, o->m_externalManifest);
        if (r == 0)
            return;
    }
    RaiseManifestError(used, r);
}

void CheckArchiveDigests(COpenArchive* archive, CDirEntry* entry, int& counter)
{
    if (entry != nullptr) {
        CNullStream null;
        CFileStream* before = entry->DataStream();
        entry->DataStream() = &null;
        if (entry->IsHashed()) {
            entry->ExtractData(archive, true);
            if (!entry->IsHashValid())
                ++counter;
        }
        entry->DataStream() = before;
        return;
    }
    if (counter == 0)
        return;
    SMF_CTX* ctx = archive->GetManifestContext();
    if (FailedForMemory(ctx, ManifestGetSmfRc(ctx)))
        throw std::bad_alloc();
    if (counter == 1)
        throw CInvalManifestExcept(ManifestGetErrorText(ctx), ManifestGetSmfRc(ctx),
                                   ManifestGetSsfRc(ctx));
    throw CInvalManifestExcept(std::to_string(counter) + " files of the archive are invalid:\n" +
                                   ManifestGetErrorText(ctx),
                               ManifestGetSmfRc(ctx), ManifestGetSsfRc(ctx));
}

int SignManifestWithOptions(SMF_CTX* ctx, CApplication* app)
{
    COptions* o = app->GetOptions();
    return ManifestSign(ctx, o->m_keyFile, o->m_keyPassword, o->m_tsaUrl, o->m_proxy, nullptr,
                        nullptr);
}

void SignArchive(COpenArchive* archive, CApplication* app, ICompressStrategy* strategy)
{
    COptions* o = app->GetOptions();
    SMF_CTX* ctx = archive->GetManifestContext();
    bool flags = o->m_signatureHandling || o->m_signRequested;
    int r = 0;
    if (flags && o->m_externalManifest != nullptr) {
        r = ManifestLoadExternal(ctx, o->m_externalManifest);
        if (r != 0)
            RaiseManifestError(ctx, r);
    } else if (!flags && o->m_commandCode != CMD_SIGN) {
        return;
    }
    r = SignManifestWithOptions(ctx, app);
    // The signing call fails with SMF_ESIGNATURE only when the exchange with
    // the time-stamp authority gave no time stamp: nothing was verified, and
    // the detail says which step failed.
    // Memory that ran out on the way is reported as such; the command's
    // run then removes the archive it was making, as for any failure.
    if (r != 0 && TimestampFailedForMemory(ctx, r))
        throw std::bad_alloc();
    if (r == SMF_ESIGNATURE)
        throw CInvalSignatureExcept(std::string("Signing failed: no time stamp from the "
                                                "time-stamp authority: ") +
                                        ManifestGetErrorText(ctx),
                                    ManifestGetSsfRc(ctx));
    if (r != 0)
        RaiseManifestError(ctx, r);
    std::unique_ptr<CSignedManifest> m(new CSignedManifest(ctx, true));
    strategy->SetEntry(m.get());
    m->AddToArchive(archive);
    strategy->SetEntry(nullptr);
    // A watched stream (no lock) wrote at the end, behind the old entry:
    // the command moves it over that entry once nothing follows it, and
    // never cuts here, where another writer's bytes may follow.
    if (archive->ManifestSeen() && archive->GetStream().Placement() == nullptr)
        archive->GetStream().Truncate();
    m.reset();
    if (o->m_verbose)
        Report("ZORMUV: Signature of archive " + archive->GetName() + " was successfully created");
}

// The verbose signature lines; accepted is the warning the verification
// passed with when it was set aside (SetAsideAcceptedWarning), it comes first
// in the reason, as it stood in the context.
static void SignatureLines(SMF_CTX* ctx, const std::string& accepted)
{
    char* subject = ManifestGetSubject(ctx);
    char* issuer = ManifestGetIssuer(ctx);
    // A name or a reason that could not be made is memory that ran out: the
    // run ends with the memory message, never 0 with a line left empty.
    if (subject == nullptr || issuer == nullptr || ManifestGetSmfRc(ctx) == SMF_ENOMEM) {
        free(subject);
        free(issuer);
        throw std::bad_alloc();
    }
    Report(std::string("ZORMUV: Error category    >") + ManifestGetSeverityName(ctx) + "<");
    if (!accepted.empty() || ManifestGetSeverity(ctx) != 0) {
        std::string reason = accepted;
        const char* later = ManifestGetErrorText(ctx);
        if (!reason.empty() && *later != '\0')
            reason += '\n';
        reason += later;
        Report("ZORMUV: Validation reason >" + reason + "<");
    }
    Report(std::string("ZORMUV: Signature Subject >") + (subject ? subject : "") + "<");
    Report(std::string("ZORMUV: Signature Issuer  >") + (issuer ? issuer : "") + "<");
    Report(std::string("ZORMUV: Signature Type    >") + ManifestGetSigner(ctx) + "<");
    free(subject);
    free(issuer);
}

void ShowSignatureInfo(COpenArchive* archive, CApplication* app)
{
    if (!app->GetOptions()->m_verbose)
        return;
    SignatureLines(archive->GetManifestContext(), archive->GetAcceptedWarning());
}

CSignatureVerify::CSignatureVerify() {}
CSignatureVerify::~CSignatureVerify() {}

void CSignatureVerify::Execute()
{
    CApplication* app = App();
    std::string name = app->GetArchiveName() ? app->GetArchiveName() : "DEFAULT.LUM";
    std::vector<char> buffer;
    const bool ownFile = ArchiveNameIsDefault();
    SideRead how = ReadSideFile(name.c_str(), kManifestStreamLimit, buffer, ownFile);
    // Without -f the file looked for is DEFAULT.LUM: the message names it,
    // as it names any other. A file that is there but cannot be opened is
    // not "not found": it is reported below with the system's reason.
    if (how == SideRead::CannotOpen && (errno == ENOENT || errno == ENOTDIR)) {
        Report("ZORMUV: Manifest file was not found " + name);
        app->SetExitCode(55);
        return;
    }
    if (how != SideRead::Ok) {
        int err = errno;
        std::string why = how == SideRead::CannotOpen && ownFile ? OwnFileRefusal(name, err) : "";
        Report("ZORMUV: Manifest file " + name + " could not be read (" +
               (why.empty() ? strerror(err) : why) + ")");
        app->SetExitCode(55);
        return;
    }
    size_t count = buffer.size();
    buffer.push_back('\0');
    OwnedContext ctx(new SMF_CTX());
    memset(ctx.get(), 0, sizeof(SMF_CTX));
    COptions* o = app->GetOptions();
    int r = ManifestInit(ctx.get(), o->m_securityLibrary, "SHA256", "PKCS7-TSTAMP", "SHA256");
    if (r == 0)
        r = VerifyManifestWithFiles(ctx.get(), buffer.data(), count, app);
    // Memory that ran out is not a failed verification: the run ends with
    // the tool's message for it.
    if (FailedForMemory(ctx.get(), r))
        throw std::bad_alloc();
    if (r != 0) {
        Report(std::string("ZORMUV: Manifest verification failed with with ErrorCode: \nERROR:  ") +
               ManifestGetErrorText(ctx.get()));
        app->SetExitCode(55);
    } else {
        app->SetExitCode(0);
        Report("ZORMUV:  Signature of manifest " + name + " was successfully validated");
        if (o->m_verbose)
            SignatureLines(ctx.get(), std::string());
    }
    ManifestFreeContext(ctx.get());
}
