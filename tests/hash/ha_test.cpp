/* Hash and encoding module: published digest, HMAC and PBKDF2 vectors on
 * both the processor-extension and the portable paths, context rules,
 * algorithm names and the Base64/hex text codecs. */
#include "zorha.h"
#include "snthaint.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// The string is sized for exactly two digits per byte before the encoder writes into it. The group
// argument 0 means no separators are added; with a group size the output would be longer than 2 *
// n, as the ParseAndPrint cases show.
std::string hexOf(const uint8_t* p, size_t n)
{
  std::string s(2 * n, '\0');
  haHexEncode(p, n, s.data(), 0);
  return s;
}

// Takes the one-shot route: the flags 1 and 0 ask haDigest for hex text but no Base64 text. It
// uses EXPECT_EQ because the ASSERT macros return without a value and so do not compile in a
// function that returns a string.
std::string digestHex(HA_ALGID alg, const std::string& data)
{
  HA_CTX ctx;
  EXPECT_EQ(haDigest(&ctx, data.data(), data.size(), alg, 1, 0), 0);
  return std::string(ctx.hex, ctx.hex_len);
}

/* Runs every test body once with the extensions and once without. */
class HashPaths : public ::testing::TestWithParam<int> {
protected:
  // The value returned by haISetAccel is kept and handed back in TearDown, so a test that runs
  // later does not inherit the path chosen here.
  void SetUp() override { before_ = haISetAccel(GetParam()); }
  void TearDown() override { haISetAccel(before_); }
  int before_ = 1;
};

// The lambda turns the parameter into the test name suffix, so a failure reads as
// PublishedDigests/accel or PublishedDigests/portable.
INSTANTIATE_TEST_SUITE_P(Paths, HashPaths, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "accel" : "portable"; });

struct Vector {
  HA_ALGID alg;
  // Held as std::string so that the length travels with the data; the empty message and the
  // million-byte one then need no separate length field.
  std::string data;
  const char* hex;
};

// One million bytes are exactly 15625 blocks of 64, so MD5, SHA-1 and SHA-256 pad in a block of
// their own. With 128-byte blocks there are 7812 full blocks and 64 bytes left over.
const std::string kMillionA(1000000, 'a');
// 56 bytes, or 448 bits. With the 0x80 byte and the 8-byte length this makes 65, one more than a
// 64-byte block holds, so the padding spills into a second block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, or 896 bits, is the same edge for 128-byte blocks: 112 + 1 + 16 = 129, so SHA-384 and
// SHA-512 need a second block.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST_P(HashPaths, PublishedDigests)
{
  const Vector vectors[] = {
    {HA_ALG_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {HA_ALG_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {HA_ALG_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {HA_ALG_MD5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {HA_ALG_SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {HA_ALG_SHA1, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {HA_ALG_SHA1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {HA_ALG_SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {HA_ALG_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {HA_ALG_SHA256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {HA_ALG_SHA256, kMillionA, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {HA_ALG_SHA384, "abc",
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {HA_ALG_SHA384, k896,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {HA_ALG_SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {HA_ALG_SHA512, k896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
     "c7d329eeb6dd26545e96e55b874be909"},
    {HA_ALG_SHA512, kMillionA,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
     "eb009c5c2c49aa2e4eadb217ad8cc09b"},
    {HA_ALG_CRC32, "123456789", "cbf43926"},
    {HA_ALG_CRC32, "", "00000000"},
    {HA_ALG_CRC32, "abc", "352441c2"},
  };
  // The expected text is lowercase and is compared whole, so the letter case and the length of the
  // hex output are checked along with the digest.
  for (const Vector& v : vectors)
    EXPECT_EQ(digestHex(v.alg, v.data), v.hex) << haAlgIdToName(v.alg) << " of " << v.data.size() << " bytes";
}

/* Feeding the same data in pieces of every size from 1 to 200 gives the
 * one-shot digest (covers the block buffer and every padding position). */
TEST_P(HashPaths, PiecewiseEqualsOneShot)
{
  std::string data;
  // The step 131 is odd, so the low byte runs through all 256 values before it repeats: 7, 138, 13
  // and so on. Bytes that are swapped, dropped or taken from the wrong offset therefore tend to
  // change the digest.
  for (int i = 0; i < 1500; ++i)
    data.push_back((char)(i * 131 + 7));
  for (HA_ALGID alg : {HA_ALG_MD5, HA_ALG_SHA1, HA_ALG_SHA256, HA_ALG_SHA384, HA_ALG_SHA512, HA_ALG_CRC32}) {
    // The lengths sit on both sides of the padding limits. 55 + 1 + 8 = 64 still fits one 64-byte
    // block and 56 does not; 111 + 1 + 16 = 128 fits one 128-byte block and 112 does not. The
    // others surround the block sizes themselves, and 1500 spans many blocks.
    for (size_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 111u, 112u, 127u, 128u, 129u, 1500u}) {
      std::string part = data.substr(0, len);
      std::string whole = digestHex(alg, part);
      // The sizes are 1, 14, 27 and so on up to 196. The larger ones exceed a 128-byte block, so a
      // single update has to finish a partly filled block and also take in whole ones.
      for (size_t piece = 1; piece <= 200; piece += 13) {
        HA_CTX ctx;
        ASSERT_EQ(haInit(&ctx, alg), 0);
        // With len 0 the loop does not run and haFinal directly follows haInit. Otherwise std::min
        // shortens the last piece: 65 bytes in pieces of 14 go in as 14, 14, 14, 14 and 9.
        for (size_t pos = 0; pos < len; pos += piece)
          ASSERT_EQ(haUpdate(&ctx, part.data() + pos, std::min(piece, len - pos)), 0);
        ASSERT_EQ(haFinal(&ctx), 0);
        EXPECT_EQ(hexOf(ctx.digest, ctx.digest_size), whole) << haAlgIdToName(alg) << " len " << len << " piece " << piece;
      }
    }
  }
}

/* RFC 2202 (HMAC-MD5, HMAC-SHA1) and RFC 4231 (HMAC-SHA-2). */
TEST_P(HashPaths, HmacVectors)
{
  struct Case {
    HA_ALGID alg;
    std::string key;
    std::string data;
    const char* hex;
  };
  // The RFC vectors use a key as long as the digest here, so the SHA cases take 20 bytes of 0x0b
  // and the MD5 case takes 16.
  const std::string key20(20, '\x0b');
  const std::string key16(16, '\x0b');
  // 80 bytes is longer than the 64-byte block of MD5 and SHA-1, so HMAC must hash the key first
  // and use the digest as the key.
  const std::string keyAA80(80, '\xaa');
  // 131 bytes also exceeds the 128-byte block of SHA-512; an 80-byte key would only be zero-padded
  // there and would miss the key hashing step.
  const std::string keyAA131(131, '\xaa');
  // The order matters: the wrapper checks below the loop take their expected values from cases[0]
  // (MD5 with key16) and cases[6] (SHA-256 with key20). Insert new vectors after those or adjust
  // the indices.
  const Case cases[] = {
    {HA_ALG_MD5, key16, "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
    {HA_ALG_MD5, "Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
    {HA_ALG_MD5, keyAA80, "Test Using Larger Than Block-Size Key - Hash Key First", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {HA_ALG_SHA1, key20, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {HA_ALG_SHA1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {HA_ALG_SHA1, keyAA80, "Test Using Larger Than Block-Size Key - Hash Key First",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {HA_ALG_SHA256, key20, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {HA_ALG_SHA256, "Jefe", "what do ya want for nothing?",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {HA_ALG_SHA256, keyAA131, "Test Using Larger Than Block-Size Key - Hash Key First",
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {HA_ALG_SHA384, key20, "Hi There",
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {HA_ALG_SHA512, key20, "Hi There",
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
     "be9d914eeb61f1702e696c203a126854"},
    {HA_ALG_SHA512, keyAA131, "Test Using Larger Than Block-Size Key - Hash Key First",
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
     "95e64f73f63f0aec8b915a985d786598"},
  };
  for (const Case& c : cases) {
    HA_CTX ctx;
    // Data comes before the key in this call. Both are passed as a pointer and a length, so
    // swapping the pairs would still compile and show up only as a wrong digest.
    ASSERT_EQ(haHmac(c.alg, c.data.data(), c.data.size(), c.key.data(), c.key.size(), 1, 1, &ctx), 0);
    EXPECT_EQ(std::string(ctx.hex, ctx.hex_len), c.hex) << haAlgIdToName(c.alg) << " key " << c.key.size();
    // The key block holds material derived from the key, so it must read as zero once haHmac
    // returns, for short and for hashed keys alike.
    for (uint32_t i = 0; i < sizeof ctx.key_block; ++i)
      ASSERT_EQ(ctx.key_block[i], 0) << "key block left behind";
  }
  // 64 bytes is the size of the largest digest, SHA-512; the wrappers called here fill 32 and 16
  // of them.
  uint8_t out[64];
  ASSERT_EQ(haHmacSHA256("Hi There", 8, key20.data(), 20, out), 0);
  EXPECT_EQ(hexOf(out, 32), cases[6].hex);
  ASSERT_EQ(haHmacMD5("Hi There", 8, key16.data(), 16, out), 0);
  EXPECT_EQ(hexOf(out, 16), cases[0].hex);
  /* Null or empty inputs. */
  EXPECT_EQ(haHmacSHA1(nullptr, 8, "k", 1, out), HA_ENULL);
  // An empty message or key gets the same code as a null pointer. haDigest differs: it accepts
  // zero-length data, as the empty-message vectors show.
  EXPECT_EQ(haHmacSHA1("data", 0, "k", 1, out), HA_ENULL);
  EXPECT_EQ(haHmacSHA1("data", 4, "k", 0, out), HA_ENULL);
  HA_CTX ctx;
  EXPECT_EQ(haHmac(12345, "data", 4, "k", 1, 0, 0, &ctx), HA_EALG);
}

/* RFC 6070 (PBKDF2-HMAC-SHA1) and a SHA-256 vector. */
TEST_P(HashPaths, Pbkdf2Vectors)
{
  struct Case {
    HA_ALGID alg;
    std::string pw;
    std::string salt;
    uint32_t iter;
    size_t len;
    const char* hex;
  };
  // The output lengths cover the block handling. 20 bytes is exactly one SHA-1 block, 25 needs a
  // second block of which 5 bytes are used, and 16 cuts the first one short. The password and salt
  // with an embedded zero byte are built with explicit lengths, since a plain literal would end at
  // "pass" and "sa".
  const Case cases[] = {
    {HA_ALG_SHA1, "password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
    {HA_ALG_SHA1, "password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
    {HA_ALG_SHA1, "password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
    {HA_ALG_SHA1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
     "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    {HA_ALG_SHA1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    {HA_ALG_SHA256, "password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.len);
    ASSERT_EQ(haPbkdf2(c.alg, c.pw.data(), c.pw.size(), c.salt.data(), c.salt.size(), c.iter, c.len, out.data()), 0);
    EXPECT_EQ(hexOf(out.data(), c.len), c.hex) << c.pw << " " << c.iter;
  }
  uint8_t out[4];
  // A requested length of zero has its own code, HA_EBLOCKS, while an empty password or salt is
  // reported as HA_ENULL.
  EXPECT_EQ(haPbkdf2(HA_ALG_SHA1, "p", 1, "s", 1, 1, 0, out), HA_EBLOCKS);
  EXPECT_EQ(haPbkdf2(HA_ALG_SHA1, "p", 0, "s", 1, 1, 4, out), HA_ENULL);
  EXPECT_EQ(haPbkdf2(HA_ALG_SHA1, "p", 1, "s", 0, 1, 4, out), HA_ENULL);
  EXPECT_EQ(haPbkdf2(7, "p", 1, "s", 1, 1, 4, out), HA_EALG);
}

TEST(HashContext, ResultCodesAndRepeatedFinal)
{
  HA_CTX ctx;
  EXPECT_EQ(haInit(nullptr, HA_ALG_SHA256), HA_ENULL);
  // A refused algorithm must leave the context marked with alg 0. The four calls that follow
  // depend on this: they get HA_EALG instead of working on an uninitialised state.
  EXPECT_EQ(haInit(&ctx, 4711), HA_EALG);
  EXPECT_EQ(ctx.alg, 0u);
  EXPECT_EQ(haUpdate(&ctx, "x", 1), HA_EALG);
  EXPECT_EQ(haFinal(&ctx), HA_EALG);
  EXPECT_EQ(haDigestToHex(&ctx), HA_EALG);
  EXPECT_EQ(haFinal(nullptr), HA_ENULL);

  ASSERT_EQ(haInit(&ctx, HA_ALG_SHA256), 0);
  // An update of zero bytes succeeds whatever the pointers are, even with a null context. A null
  // data pointer becomes an error as soon as the length is not zero.
  EXPECT_EQ(haUpdate(&ctx, nullptr, 0), 0);
  EXPECT_EQ(haUpdate(nullptr, nullptr, 0), 0);
  EXPECT_EQ(haUpdate(&ctx, nullptr, 1), HA_ENULL);

  /* Every algorithm: a second final gives the same digest again. */
  for (HA_ALGID alg : {HA_ALG_MD5, HA_ALG_SHA1, HA_ALG_SHA256, HA_ALG_SHA384, HA_ALG_SHA512, HA_ALG_CRC32}) {
    ASSERT_EQ(haInit(&ctx, alg), 0);
    ASSERT_EQ(haUpdate(&ctx, "abc", 3), 0);
    ASSERT_EQ(haFinal(&ctx), 0);
    std::string first = hexOf(ctx.digest, ctx.digest_size);
    // Clearing the digest first proves that the second haFinal writes it again; otherwise the old
    // bytes would still be there and the comparison would pass without any work done.
    memset(ctx.digest, 0, sizeof ctx.digest);
    ASSERT_EQ(haFinal(&ctx), 0) << haAlgIdToName(alg);
    EXPECT_EQ(hexOf(ctx.digest, ctx.digest_size), first) << haAlgIdToName(alg);
  }
  /* Data after the digest of a SHA context. */
  ASSERT_EQ(haInit(&ctx, HA_ALG_SHA256), 0);
  ASSERT_EQ(haFinal(&ctx), 0);
  // The late update is refused and also marks the context: haFinal, which could be repeated in the
  // loop above, now returns HA_ECOMPUTED as well. A digest that lacks the late data thus cannot be
  // mistaken for a complete one.
  EXPECT_EQ(haUpdate(&ctx, "x", 1), HA_ECOMPUTED);
  EXPECT_EQ(haFinal(&ctx), HA_ECOMPUTED);
  ASSERT_EQ(haInit(&ctx, HA_ALG_SHA512), 0);
  ASSERT_EQ(haFinal(&ctx), 0);
  EXPECT_EQ(haUpdate(&ctx, "x", 1), HA_ECOMPUTED);

  /* One-shot form with hex and Base64 text. */
  ASSERT_EQ(haDigest(&ctx, "abc", 3, HA_ALG_SHA256, 1, 1), 0);
  // EXPECT_STREQ reads up to a terminator, so this also checks that both texts are
  // zero-terminated. The 32 digest bytes give 64 hex digits, and 11 Base64 groups of 4, which is
  // 44 characters.
  EXPECT_STREQ(ctx.hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ctx.hex_len, 64u);
  EXPECT_STREQ(ctx.base64, "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
  EXPECT_EQ(ctx.base64_len, 44u);
  /* CRC-32 in pieces. */
  ASSERT_EQ(haInit(&ctx, HA_ALG_CRC32), 0);
  // The address passed is that of the loop variable, which is reused for each character, so
  // haUpdate must have consumed or copied the byte before it returns.
  for (char c : std::string("abc"))
    ASSERT_EQ(haUpdate(&ctx, &c, 1), 0);
  ASSERT_EQ(haFinal(&ctx), 0);
  EXPECT_EQ(hexOf(ctx.digest, 4), "352441c2");
}

TEST(HashNames, ParseAndPrint)
{
  struct Case {
    const char* text;
    size_t len;
    HA_ALGID id;
  };
  // An id of 0 means the name is not known. Letter case is ignored and one hyphen before the
  // number is allowed, but a second hyphen, an underscore, or a trailing blank, carriage return or
  // letter is refused. "SHA2567" with length 3 is seen as "SHA" and fails.
  const Case cases[] = {
    {"SHA256", 6, HA_ALG_SHA256}, {"sha-256", 7, HA_ALG_SHA256}, {"Sha256", 6, HA_ALG_SHA256},
    {"SHA256 ", 7, 0},            {"SHA2", 4, 0},                 {"SH", 2, 0},
    {"CRC32", 5, HA_ALG_CRC32},   {"crc-32", 6, HA_ALG_CRC32},    {"MD5", 3, HA_ALG_MD5},
    {"md-5", 4, HA_ALG_MD5},      {"SHA1", 4, HA_ALG_SHA1},       {"SHA-1", 5, HA_ALG_SHA1},
    {"Sha-512", 7, HA_ALG_SHA512}, {"sha384", 6, HA_ALG_SHA384},  {"SHA-384x", 8, 0},
    {"SHA--256", 8, 0},           {"SHA_256", 7, 0},              {"SHA2567", 3, 0},
    {"", 0, 0},                   {nullptr, 6, 0},                {"SHA256\r", 7, 0},
  };
  // The null text is replaced for the message because streaming a null char pointer is undefined.
  for (const Case& c : cases)
    EXPECT_EQ(haAlgNameToId(c.text, c.len), c.id) << (c.text ? c.text : "(null)");
  /* Not terminated: the length decides. */
  EXPECT_EQ(haAlgNameToId("SHA512XYZ", 6), HA_ALG_SHA512);
  // Printing yields the form without a hyphen, whichever spelling was parsed; an unknown id yields
  // null, not an empty string.
  EXPECT_STREQ(haAlgIdToName(HA_ALG_SHA384), "SHA384");
  EXPECT_STREQ(haAlgIdToName(HA_ALG_CRC32), "CRC32");
  EXPECT_EQ(haAlgIdToName(1), nullptr);
  char out[16];
  const uint8_t bytes[] = {0x01, 0xab, 0xff, 0x10};
  // A separator follows each full group, the last one included: 4 bytes give 8 digits and 2
  // blanks, 10 in all. With 3 bytes the second group is incomplete and gets none, so the result is
  // 7.
  EXPECT_EQ(haHexEncode(bytes, 4, out, 2), 10u);
  EXPECT_EQ(std::string(out, 10), "01ab ff10 ");
  EXPECT_EQ(haHexEncode(bytes, 3, out, 2), 7u);
  EXPECT_EQ(std::string(out, 7), "01ab ff");
}

TEST(HashText, Base64Encoding)
{
  std::vector<uint8_t> zeros(49, 0);
  char out[256];
  size_t len = 99;
  // 48 bytes give 64 characters, exactly one line, and that line still gets its separator, hence
  // 65. One byte more adds "AA==" and another separator, which makes the 70 used as the exact room
  // below.
  ASSERT_EQ(haEncBase64(zeros.data(), 48, 3, 64, "\n", out, sizeof out, &len), 0);
  EXPECT_EQ(len, 65u);
  EXPECT_EQ(std::string(out, len), std::string(64, 'A') + "\n");
  ASSERT_EQ(haEncBase64(zeros.data(), 49, 3, 64, "\n", out, sizeof out, &len), 0);
  EXPECT_EQ(std::string(out, len), std::string(64, 'A') + "\nAA==\n");
  /* Exact room and one byte short. */
  ASSERT_EQ(haEncBase64(zeros.data(), 49, 3, 64, "\n", out, 70, &len), 0);
  // The room needed is 68 characters plus 2 separators. That 70 is enough shows that no extra
  // place is demanded for a terminator.
  EXPECT_EQ(haEncBase64(zeros.data(), 49, 3, 64, "\n", out, 69, &len), HA_TXT_ESPACE);
  EXPECT_EQ(haEncBase64("ab", 2, 1, 0, nullptr, out, 3, &len), HA_TXT_ESPACE);
  /* URL-safe alphabet, types by function. */
  const uint8_t high[] = {0xfb, 0xff, 0xbf};
  ASSERT_EQ(haEncBase64(high, 3, 2, 0, nullptr, out, sizeof out, &len), 0);
  EXPECT_EQ(std::string(out, len), "-_-_");
  ASSERT_EQ(haEncBase64UC(high, 3, 5, 0, nullptr, out, sizeof out, &len), 0);
  EXPECT_EQ(std::string(out, len), "+/+/");
  EXPECT_EQ(haEncBase64(high, 3, 5, 0, nullptr, out, sizeof out, &len), HA_TXT_ETYPE);
  EXPECT_EQ(haEncBase64UC(high, 3, 3, 0, nullptr, out, sizeof out, &len), HA_TXT_ETYPE);
  EXPECT_EQ(haEncBase64(nullptr, 3, 1, 0, nullptr, out, sizeof out, &len), HA_TXT_EARG);
  // A line length without a separator is an argument error, while null data is accepted as long as
  // its length is zero, as the next call shows.
  EXPECT_EQ(haEncBase64(high, 3, 1, 4, nullptr, out, sizeof out, &len), HA_TXT_EARG);
  ASSERT_EQ(haEncBase64(nullptr, 0, 1, 64, "\n", out, sizeof out, &len), 0);
  EXPECT_EQ(len, 0u);
  /* Line length not a multiple of 4 and a two-character separator. */
  ASSERT_EQ(haEncBase64("abcdefghi", 9, 1, 6, "\r\n", out, sizeof out, &len), 0);
  EXPECT_EQ(std::string(out, len), "YWJjZGVm\r\nZ2hp\r\n");
}

// Line lengths and sizes near the top of size_t: the room needed is
// counted without wrapping, and nothing is written past the output.
TEST(HashText, Base64SizesDoNotWrap)
{
  // Only 48 bytes exist, yet two cases claim nearly SIZE_MAX. Those calls must be refused from the
  // computed size alone, before any input is read.
  std::vector<uint8_t> zeros(48, 0);
  struct Case {
    size_t lineLength;
    size_t dataLength;
    int want;
  } cases[] = {
      {SIZE_MAX, 48, HA_TXT_ESPACE},        /* 64 characters and one separator */
      {SIZE_MAX - 1, 48, HA_TXT_ESPACE},
      {SIZE_MAX / 2 + 1, 48, HA_TXT_ESPACE},
      {64, 48, HA_TXT_ESPACE},
      {0, 48, HA_TXT_OK},                   /* no line breaks: exactly 64 */
      {0, SIZE_MAX, HA_TXT_ESPACE},          /* more groups than a size_t counts */
      {SIZE_MAX, SIZE_MAX - 2, HA_TXT_ESPACE},
  };
  for (const Case& c : cases) {
    // The buffer has one byte more than the 64 announced to the encoder; the '#' in out[64] shows
    // whether anything was written beyond the stated room.
    std::vector<char> out(65, '#');
    size_t len = 99;
    EXPECT_EQ(haEncBase64(zeros.data(), c.dataLength, 3, c.lineLength, "\n", out.data(), 64, &len), c.want)
        << c.lineLength << " " << c.dataLength;
    EXPECT_EQ(haEncBase64UC(zeros.data(), c.dataLength, 5, c.lineLength, "\n", out.data(), 64, &len), c.want)
        << c.lineLength << " " << c.dataLength;
    // A refused call must set the length to 0 and not leave the preset 99 in place.
    EXPECT_EQ(len, c.want == HA_TXT_OK ? 64u : 0u);
    EXPECT_EQ(out[64], '#');
  }
}

TEST(HashText, Base64AndHexDecoding)
{
  uint8_t out[64];
  size_t len = 0;
  const char* stop = nullptr;
  struct Case {
    int type;
    // In the cases, 1 skips blanks and tolerates text after the padding, 3 skips other foreign
    // characters as well, and 5 accepts a last group without its full padding.
    unsigned flags;
    std::string text;
    int rc;
    std::string bytes;   /* expected output when rc is 0 */
    // On an error this is the end of the last complete group, not the offending character: "QU*JD"
    // stops at 0 although the star is at 2, and hex "0ab" stops at 2.
    long stopAt;         /* expected stop offset */
  };
  const Case cases[] = {
    {3, 3, "QUJD\nREVG\n", 0, "ABCDEF", 10},
    {3, 0, "QUJD\nREVG", HA_TXT_ECHAR, "", 4},
    {3, 1, "QU JD", 0, "ABC", 5},
    {3, 1, "QU*JD", HA_TXT_ECHAR, "", 0},
    {3, 3, "QU*JD", 0, "ABC", 5},
    {3, 0, "QQ", HA_TXT_EEND, "", 0},
    {3, 5, "QQ", 0, "A", 2},
    {3, 5, "QUI", 0, "AB", 3},
    {3, 0, "QQ==", 0, "A", 4},
    {3, 0, "QQ=", HA_TXT_EEND, "", 0},
    {3, 5, "QQ=", 0, "A", 3},
    {3, 0, "QUI=", 0, "AB", 4},
    {3, 0, "QUI=QQ==", HA_TXT_ECHAR, "", 4},
    {3, 1, "QUI=garbage", 0, "AB", 4},
    {3, 0, "", 0, "", 0},
    {4, 0, "-_-_", 0, "\xfb\xff\xbf", 4},
    {3, 0, "-_-_", HA_TXT_ECHAR, "", 0},
    {7, 0, "00aBFf", 0, std::string("\x00\xab\xff", 3), 6},
    {7, 0, "0a b", HA_TXT_ECHAR, "", 2},
    {8, 1, "0a b1", 0, "\x0a\xb1", 5},
    {7, 0, "0ab", HA_TXT_EEND, "", 2},
    {7, 0, "", 0, "", 0},
  };
  for (const Case& c : cases) {
    int rc;
    // Types up to 4 in the table are Base64 and the rest are hex, so one table and one set of
    // checks serve both decoders.
    if (c.type <= 4)
      rc = haDecBase64(c.text.data(), c.text.size(), c.type, c.flags, out, sizeof out, &len, &stop);
    else
      rc = haDecHex(c.text.data(), c.text.size(), c.type, c.flags, out, sizeof out, &len, &stop);
    EXPECT_EQ(rc, c.rc) << c.text << " flags " << c.flags;
    if (rc == 0) {
      // Built with the length, so that a decoded zero byte, as in "00aBFf", does not end the
      // comparison early.
      EXPECT_EQ(std::string((const char*)out, len), c.bytes) << c.text;
    } else {
      EXPECT_EQ(len, 0u);
    }
    EXPECT_EQ(stop - c.text.data(), c.stopAt) << c.text;
  }
  /* "0x1F" with foreign characters skipped: digits 0, 1, F -> odd count. */
  EXPECT_EQ(haDecHex("0x1F", 4, 7, 3, out, sizeof out, &len, nullptr), HA_TXT_EEND);
  /* Output one byte short. */
  EXPECT_EQ(haDecBase64("QUJD", 4, 1, 0, out, 2, &len, nullptr), HA_TXT_ESPACE);
  // The padding is taken into account: "QUI=" yields 2 bytes, so room for 1 is too little.
  EXPECT_EQ(haDecBase64("QUI=", 4, 1, 0, out, 1, &len, nullptr), HA_TXT_ESPACE);
  EXPECT_EQ(haDecHex("0011", 4, 7, 0, out, 1, &len, nullptr), HA_TXT_ESPACE);
  /* Types per function. */
  EXPECT_EQ(haDecBase64("QQ==", 4, 5, 0, out, sizeof out, &len, nullptr), HA_TXT_ETYPE);
  EXPECT_EQ(haDecBase64UC("QQ==", 4, 5, 0, out, sizeof out, &len, nullptr), 0);
  EXPECT_EQ(haDecHex("00", 2, 9, 0, out, sizeof out, &len, nullptr), HA_TXT_ETYPE);
  EXPECT_EQ(haDecHexUC("00", 2, 9, 0, out, sizeof out, &len, nullptr), 0);
  /* A refused type or text still says where decoding stopped: at the start. */
  const char* text = "QUJD";
  // The decoders share one signature, which lets a single loop try each with a type that it
  // refuses.
  const struct {
    int (*dec)(const char*, size_t, int, unsigned, void*, size_t, size_t*, const char**);
    int type;
  } refused[] = {{haDecBase64, 5}, {haDecBase64, 0}, {haDecBase64UC, 3}, {haDecHex, 9}, {haDecHexUC, 7}};
  for (const auto& r : refused) {
    // Preset to a place other than the start, so a decoder that returns without setting the stop
    // pointer fails the check.
    const char* where = text + 3;
    EXPECT_EQ(r.dec(text, 4, r.type, 0, out, sizeof out, &len, &where), HA_TXT_ETYPE) << r.type;
    EXPECT_EQ(where, text) << r.type;
  }
  // Here the preset is not null for the same reason: with null text the start of the text is null,
  // and that must be stored.
  const char* where = text;
  EXPECT_EQ(haDecBase64(nullptr, 4, 3, 0, out, sizeof out, &len, &where), HA_TXT_EARG);
  EXPECT_EQ(where, nullptr);
}

/* The extension paths must agree with the portable ones on the raw block
 * and fold functions (the CPU of the build machine has them). */
TEST(HashPathsRaw, BlockFunctionsAgree)
{
  // The raw functions are called directly, and running these instructions on a processor without
  // them would crash the test program. Lacking either extension skips the whole test.
  if (!haICpuHasShaNi() || !haICpuHasClmul())
    GTEST_SKIP() << "processor without SHA or carry-less multiply extensions";
  // Both loops use at most 37 * 64 = 2368 bytes, so the 5 extra bytes are never part of a result.
  std::vector<uint8_t> data(64 * 37 + 5);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = (uint8_t)(i * 2654435761u >> 13);
  for (size_t blocks : {1u, 2u, 37u}) {
    // Both copies start from the same arbitrary state, which the functions update in place. The
    // compression must agree for any state, so the real initial values are not needed.
    uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    haISha256BlocksPortable(a, data.data(), blocks);
    haISha256BlocksShaNi(b, data.data(), blocks);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0) << "SHA-256 " << blocks;
    uint32_t c[5] = {9, 8, 7, 6, 5}, d[5] = {9, 8, 7, 6, 5};
    haISha1BlocksPortable(c, data.data(), blocks);
    haISha1BlocksShaNi(d, data.data(), blocks);
    EXPECT_EQ(memcmp(c, d, sizeof c), 0) << "SHA-1 " << blocks;
  }
  // Each length is a multiple of 16 and at least 64. The portable function is the reference, and
  // the different seeds check that the starting value is folded in correctly.
  for (size_t len : {64u, 80u, 128u, 1008u, 2368u}) {
    for (uint32_t seed : {0u, 0xffffffffu, 0x12345678u})
      EXPECT_EQ(haICrc32Fold(seed, data.data(), len), haICrc32Portable(seed, data.data(), len)) << len;
  }
}

}  // namespace
