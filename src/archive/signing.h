// signing.h - the archive tool's side of signed manifests: building,
// reading, verifying and writing the "SIGNATURE.SMF" entry.
#ifndef ZOR_ARCHIVE_SIGNING_H
#define ZOR_ARCHIVE_SIGNING_H

#include <cstdint>
#include <string>

#include "zormft.h"

class CApplication;
class COpenArchive;
class CDirEntry;
class ICompressStrategy;

enum SignMode { SIGN_WRITING = 0, SIGN_READING = 1 };

// Reads the data of the archive's manifest entry (null when there is none
// or no size was asked for); the stream position is kept. With `behind`,
// it gets the name of the first entry that follows the last manifest entry
// and is no manifest itself (empty when there is none).
unsigned char* ReadManifestEntry(COpenArchive* archive, uint64_t* size, uint64_t* offset,
                                 std::string* behind = nullptr);
void CheckSignedState(COpenArchive* archive, bool mustBeSigned, const std::string& message,
                      int code);
int VerifyManifestData(SMF_CTX* ctx, const char* text, uint64_t length, CApplication* app,
                       bool fileCheck);
int VerifyManifestWithFiles(SMF_CTX* ctx, const char* text, uint64_t length, CApplication* app);
// Loads and checks the crypto library when the command signs, before the
// archive is opened: a library that cannot be loaded leaves no archive
// made and none cut. Raises what the signing preparation raises.
void LoadSigningLibrary(CApplication* app);
void VerifyArchiveSignature(SignMode mode, COpenArchive* archive, CApplication* app);
void CheckArchiveDigests(COpenArchive* archive, CDirEntry* entry, int& counter);
void SignArchive(COpenArchive* archive, CApplication* app, ICompressStrategy* strategy);
int SignManifestWithOptions(SMF_CTX* ctx, CApplication* app);
void ShowSignatureInfo(COpenArchive* archive, CApplication* app);

#endif
