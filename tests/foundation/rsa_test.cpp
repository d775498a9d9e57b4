// RSA public-key recovery of PKCS #1 v1.5 blocks against a 2,048-bit test key, the length
// checks on hostile input, and the multi-precision primitives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/rsa.h"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

// Test data: the public half of a throwaway 2,048-bit key (e = 65537). kSigAbc and kSigText
// were made by `openssl pkeyutl -sign` (PKCS #1 v1.5 type 1) over the SHA-1 digests of "abc"
// and of kDigestText's message; the other blocks were signed with the same key's private
// exponent. kForgery needs no key: its cube is 00 01 FF*8 00 <kDigestText> followed by garbage.
const char kModulus[] =
    "bb00045d9c34b043376451b20177c9f3b1dbbf4f852f0423e545481204abab00fb6923d2a6b00b71cf91da9d127e077f"
    "9d75a79382ea1ea536ee13f54d477f88cc967b9849eeee6d1d81731d9c072e65bb5c93ba459cb737d5676cdc29043e96"
    "728ba06e7c64d24136195da0a25124c2ff40aa0c973d4ac750262745f94abc805b927422b397b896b21e5689979cac58"
    "a46e91b59f38c845f3aae432faaeca20756beb1538ea1eb558fc87ea467b7a0e6e171c8c8c650b98741fa14d8873a996"
    "8c2d986c2b1b21c0ba4dc6f32f2514b7aa06e4e95b401cbb8c5de5e8e147494c49ebc6d14449e2a358a6a755ccee3b5d"
    "1352f3bdacd79e37937e6c2f2d3a380d";
// These 512 hex digits give 256 bytes, as many as the modulus has. The leading byte 69 lies below
// the modulus's bb, so the number is smaller than the modulus, which recovery requires. Keep both
// properties if the data is regenerated.
const char kSigAbc[] =
    "69dafdb86ebb38dfb7f11554f8d04dea29a827cf132493fc022867b3cd2fed2fc59b4d4f006c6bb845d12fa1ed2c8686"
    "00b561bc9c10f84ff77ec42508f7f3bfe6950df4a499d8af0c570e5a7796d93f479107898852df20e67da8f0e94bde16"
    "cdd71161354eed425de0392ea7e0754e974bdea4972368645235a772e53c9b16b8f52f9bd93b5ea572fcdd3b62f069ee"
    "53552a2a43e8f45cf6716ca4c21672b590dfcdf7d1e5a9a8dc944ae54861732eda25302c5fde0145bd634be82826b366"
    "1a2e8213b4d3826f806dadd7c7bbe04221ec6508ddac4cdb0a7b435d3c2743bcecaa37b07c5c03459c977ef7df6ce3c4"
    "6f5b9c5e7def049fd441935f04a31d01";
const char kSigText[] =
    "9aea5daed8f6d632a61de7c4924d8cfe6e9a6132ea870722716768abb740a561f2dca051ac9dddf3b0425f1f1c38555b"
    "7223e79782d3a6b91a2cb8a8145b200268596a4bbd200ab730aeeed0b2c924419a0e2bdebc78a6c83e577b2016f87fb0"
    "f52dfefaa40f414d086469a6521f057d73e61c0d67f01124594eaf08ff1820f5fd8234e11b0cc3207560c9e53592d71a"
    "cd4e6147ad8268537047dace1b5ffb40c23d7eaed77b26e89beb3fac679e0fc5e6a1e980bcd830d421d82d08096d2b33"
    "eeefe82e235e7ab417b5d1db36a58b8026a623703912f11ddb7d1e17b2e08b70460c4eac8ef7932b1f640d793b975afd"
    "056ce972c58a30f467d5fcf8d140bc74";
// 40 hex digits, so 20 bytes. It serves as the payload expected from kSigText and kSigType2, as
// the digest handed to RSAVerifyDigest, and as the start of the payload that kForgery yields.
const char kDigestText[] =
    "124942e626e9ea1123d28944bbf4dfa79c812946";
// Recovers to a block with only seven filler bytes, one fewer than PKCS #1 v1.5 demands, so the
// tests expect 0 although the signature arithmetic itself works out.
const char kSigFill7[] =
    "44d961fb705e2f7d82c2678dc581dbed27e0ba2ea9e3e9866858ab3316ef7d890bc739660c538c3ba26335beb1bd8784"
    "51d6b3802956735c595a1831a110f1a8d1420bdb5897023c0cb089e48933db88129c82c523df399e5af2243e8a7143e2"
    "f21be3727ba9fcdd9bfdb391698b4d74c0f5d4ec5b9a863ccd7e84a2cb5255b36241fe90aa78dd561e47537eb6c9e3b8"
    "9f6bbcf7e113c1ea33589ae21dfcf2f71b7ddc423781ee64cea445bd3fb6a299bc597e3415d6f6f3193a1e36a21eba5e"
    "ffb44dc27c403dd88b4a0b2ccaed16f52dbd6020408b36bee5eecb1362c3bfda8815c57f2a859bbbd801e2f090458b68"
    "ae51fa900da63b435ada43af604a710d";
// The counterpart with exactly eight filler bytes, the shortest permitted. That leaves 256 - 3 - 8
// = 245 bytes, the largest payload a 2,048-bit block can carry.
const char kSigFill8[] =
    "77bf10c4e11faf7a8e515b4840563428c0f966eb6f6b26eea4a0eb4be6e84f5e81822d49e59c7e9044f3c35ea451626e"
    "a7206e93f8a12500d2580a61154511344f8d1902dc1fd09f257b98aabbc266f4d44780002a86ed40e7af419365efce34"
    "d3b0408650fb61c1a1c6c239c9acab0afa1531bc07fc1157078e074ff2ef6de23dec530ebfeb282d871f2c51f6d5fe2f"
    "98a31dd25dabd6bff84df703977ab46d122ff42750592674f03379f83d71d5086549ec6aa92ded8ea07797122ef51bd7"
    "63766265b6bc68fe5533a7ccbdfd3cacf213617de156fcd3d13f03800a44904e6381acb3bf4d975aa7555874d548ae4c"
    "63d84215e2014be38caa5b0adb2ab6a5";
// Carries the same 20 digest bytes in a type 2 block. It must be recovered when type 2 is asked
// for and refused when type 1 is, which also makes it useless as a signature.
const char kSigType2[] =
    "29da50ebb77958ef3c59ad7fd7601e74bd0a5e6b0b22761cb9968308cc39d94626e60a34fc1e15a7fa9d9ef8cd999349"
    "3939779bd8829ce58c12ac22554ea3f4423324f3d0399cdc187efeb5e8980bcc0f2f9b95ac6b324ca5314df4515d06b4"
    "e98416b32665fa45a2270772b4e506f1176a5067abf66fd75fee99c4b249b82ddc955fee85b39c182700dd85a84c16db"
    "c5b99ae0be9552419a5e104979295ce7505c50e9fdaee9db771b619261294601c9c20646a5fbdce66153e1995598e4aa"
    "04692010062a7a2c1de5cd03067ce5976a330cda7ef1bc539339bb7aa3acf986fe1b6251e9083cd3d7077b7abc837bc7"
    "7034deb52080400d5cb9e76dc9025063";
// 171 zero bytes lead an 85-byte number. Its cube fits in 255 bytes and so stays below the
// modulus: the reduction changes nothing and the crafted block comes out whole. This holds for
// exponent 3 only.
const char kForgery[] =
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000032cbfd4a7adc7905583c7944fe080f07e8e756b8cc"
    "4e093b6407af408270760e1bde0613f668c24f09e7681afe066c40e11e5c13019b0fa87fe055cdafffe5defe51a6f593"
    "c09305600147374d1471761049e594e1";
// base, exponent, modulus, base^exponent mod modulus (big-endian hex).
const char* const kPowVectors[][4] = {
    {"dda149",
     "8f",
     "f3cf",
     "314c"},
    {"f253edc6181879932fa91425cb0088539d2c67eda13ffe7979cb9e86830c71c2cdcc69292f45e678",
     "cdabb4",
     "b0965eda32dae445508201e2bd73ab48767734d7c1c7fde805ec99108ddb5b5fab",
     "39b77fafaa626cf56aca48b30a93d1bc5ee5a60adc9f6efd0cd6c4c24f795d1c25"},
    {"f6c468aec7321cc007b37e14998092253deffa38e12b2b8f30b17d0b09208a650f3ebdd3102b938b8743feb6d4ea65d0"
         "03d716849f8558a628518867a66b0d38",
     "c5100358acc6d8f2c74c7ccf32d03fdda123f50190f5380e12b2a4146b77730f65bd9acbb57a6a1dfaf8cda9601e5b45"
         "785116080d650372e90794dfed52a24135b00a5436a80bdf0023b682af5570eed8e94b150452ef05f542441d111b8aaa"
         "62f28d1a4a789cb3d8b9b45c1b98fbe466809a111ba1192ec42b7170902a174f11fa2ac0079dd25a49fe85b0834c687a"
         "3acb6266c20ba2c250b601fc4105cca7b53302fc154cd2aad7185ddaee82ec3ffee5a5b28d1fe1daff6665896822a6b2"
         "4735af1ca7a114907513923715c1d2dfa9964aef012d0ea67ff122294b4d8474a3ea284d3bd0334684e55160320094ea"
         "d7a94ded97491e2370c6a5b85387f613",
     "9d95847ebd299753a767779673f778aaf6fa5db8656abd72fb710734986e86cb0ab8ab67a26b7f62b1852f27e3eff9c0"
         "cf44dd3f89e7d15f17362f25244caf9c",
     "288fca3fc3625fc6fee9aa2f64994e106a9113ac87f9b665e7b73668749c6646c8664efd72711503be7ac34639d7cbe5"
         "3b3463e172d57d866556fb9d66519708"},
    {"f40572419f452c075f27ff085e617f8e99edbce703f8670d3e361858a2f7647a952e1b8b356f8bd11711eb5713041452"
         "12ca3f7062dc08d64bdbf090d48dd9f354366c219c3ecb54c5cefdd8027385c9421e7a607108e02236971e1b2577c1ec"
         "fd42e0440ac793f519af685d93b3a3d9a44f576a9a1de24edab871d5feef16e964ef2ebe2ff3600735f11af2050684bf"
         "e286852cff769e374ddc74c897bdd982cdac6046f9903b72f88ece64dd44fd3645114889001edc8e367e5d6dfd741069"
         "6bb6a3de65151c401dd377bf623d8eb7a4ca83b26b52b08d21870f0bc4ff64debb5d6b48fc3b66fa30d0b19482450164"
         "728a6fcf303a07b28f2df760ae9ca08b2d7c50487ca07386cc099a1e77064c2c0f552c9402cdf2af19de2bc1b4ff00ae"
         "3f1347de2274ea18",
     "da36e0d6a74c46118f32a1f27ab366023a782ebb205bc308119b4fe5fa285a0db869135cede26c2e2ce933e185239574"
         "4b1e943e7db224cb98b20411e7a28cbdd2df2c206bba8d2141c9886e64409ddbb45f51c3bd65693b3d0840fb41536363"
         "f6724ba08329c05b09e803191bea85931a953cca0c2282666be49ee714186ebf9a8137e97b862eace1d7300f6361b9f8"
         "f33c1a7fafdd87333253b5628dce6f52f0be600da104a795bd4aeab02891dd3c3096c6c8b9b338eb3fdf23489c461cb5"
         "d15b77f23a775505e88e752f4f91540c27756991a0931ed42ecdcc0a62d74145ddd4a05422bfb8e0931719fdd5157e9d"
         "7bd55ee6965768e0f589d99a20918fa7",
     "9e34b3f1ec3fbf4dc20ef16468f918d8f6cdb2f803e0d681552454f14fab6f3e164f1513563e9bed",
     "3f022fee8b8cbbda2a360db178359bcdc12d6d805bd51467fca6d1dcd5258bce2118845d1ceca24b"},
    {"99edd4d14f6b8f6007a04e6483b852d7c00dc63d84c955f11572c0738a8f7aefd69f6b16766e690070c61508752f7bd9"
         "94b953edb1b43d07bc2b75cdef2b1ae56370903f5484b3dbba6bc77c6a8f1dd4e13a099641d812cdfe4a5ce01d96ac56"
         "a3b000431734bc4414881edc127eeabe9bdeb398032fbce3952a71b26111b4b561e09c2fa98a372e9ffd6a1803b86766"
         "92a383287ffb20e6dd0c8b9407bfc096ca604e28f1b9ab7c6aca8c4adb77b923df007dfa13e222b8e69d2f3b7928c6a1"
         "af65b9a415bdc39d5a11cca557740511ea3d9be7f6a00758cb1386532129d338b4251188bcb5d0e3bcb1cec4efae0b46"
         "e6733cb80b620dc6bcac64625e268fa0",
     "96759e",
     "8bcce7cd73fdc19413446df8128ae84affd5e6d822f8990951a3b9904fa1d41fbb01ea751138a4e47b73ccf813284c79"
         "a2dcfd24992ef43805713dc6089632e3f67829414fd26ec4b372c56b5b8349cee903aefa798c06fe0494b6d2ec7038c9"
         "08fb09a0970216fc23edcb04f2650b71959de095859dcac8b0f3e5fdbb9fab2ba82cb2cd54ba1e74fb019df47349dbc4"
         "e414a8aa236eba1f5cb58b8e1799e72821af214af91acb8d9279b1e987efda6b5e68b7ca482ea7602d1ef7bf0beddb07"
         "0f7a04433fc2a9087219c1da6953404844e9e4a511b41900043e3ef5bfbd7d143437f5abea3a0683ead81dcd365fdcd6"
         "47bc754812fad8029d42f6709da9b14d",
     "769f25cb6d957dd1bd5f064aba9b97f753a0e406ace04ce0b2303f1dbb3c634db576ce01d0a432f4840a460150d806ed"
         "556992343a27a4e075ae715df3bb747a1b251ee4e6fa026818a77c99feba4366efa9d4aa705964e4093769b28f974fb6"
         "525b172470b042e708d195fb962e29514348e8ebffa35709159bf91ab7b9b2eff57b358b5a8fe34fc974a04bf3c4cdb1"
         "7623b73d9e99414fb187bd981df168c6373a3d7b928b6017af14e5d28954bbf2c0a91881c7221b4ecf14137893913eef"
         "58ddbcbd8147608ad382b67a3ef6816718fee717da042bb38eaf88a5f5ba1e359bdec6a82a35dedd422a1ae911990572"
         "de113aa724b18e5ba5c4e33cc32a43f0"},
    {"a3d1863ba7b0e693890f6c23a14556151be8bf7c724c90521d849e2ba111f5fbfbe840360c046d96cbfe2f8d24105a49"
         "c77d357f3cc6d62d44339c10d4652689c4eb26e0065479e4309e7f98746fe5b967ba784822c91b83a417a0fe04e4a7fa"
         "9064dbd9caa0a141a637a18a4f1c9ce25aadd0d29211a8d847f439f3b568d623ada219c60a9efbc19b88b1e5df71b994"
         "47331d97080f73bbd42779f5131e2d48520235bc73d58e1c9ff157b9fb66be9ed786e466d6d076d0b75de6f250bc3228"
         "ac11d8717e6e9dbe851d1a33a030130961eeac3769fae866d4b59c0536cdf8a1ecfcc3964671120d78aa8105735dc327"
         "1ce262d62b4c0859d26542ee46dc1a26",
     "ceb0c71e",
     "faf8dfcdf33335b6106b6a04b6125e0c0a62f486d945bbf3e5498256d64be5f059ca6ef07f1876d322720c5422dc73ab"
         "35bb849851054839ebb9c5969546832538363a3c6269435436d51bffe1594dc433465430ea0a668ac12f694dce554174"
         "cdc02ecd6e4f2724a2592b9d32d1464e402746a4aa785c61679e2a6153b3b0ff3dd1e044e448373c7f914fe871227cb2"
         "ee283c1ea8f51ac557afaba6e7dd5eedc0f727ad2b6b5fce84b5829733dbeaab9c9c2d91ad9a629624aa17344d1079ab"
         "5e320f4a02e50777e57bae11417e16c97c7dfaf5eba38bf6a8fe622a9d5015e5c7aa8cf37f4bd0521ce606fdb2c60fdd"
         "f517e3823aefce2e05b4d7567b1ffc6a",
     "b29a646c28bfbdc9de6577d75258d1b8348d9c4b94e766723ceb9d1f7a2fb978036668da3c8abdd49f2220bfa45a731d"
         "84812c0a1f0117c3fbd75d1f37c97a3f131bbcf05fe8f61f8802f25b35a3c0b7e988daa492835c16c71514919851d828"
         "a643320054e3c41b781703c0ebea91d2f4617bb347499fd49ca4ce0fdf028ec3ac5e195cf1352abfff1bd56131405bf9"
         "ee267b2389ef430fccc32b49935a6141437db8f932652c3658dc932e0ef05505bbf996be518d5c62a7ec1982aa1f5eda"
         "bcdc1e1c7c8ba839a4354fb5a1d5f6c67e3abd5832ed78d917c37745d2dfc75596e522cd06480b9c5c53d9344b24b664"
         "075003f0bceae497f5a003e9c7049f32"},
};

// Turns pairs of hex digits into bytes in the order written, so big-endian text gives big-endian
// bytes. An odd last digit is dropped, and a pair that does not start with a hex digit makes
// std::stoi throw.
Bytes unhex(const char* h) {
  Bytes out;
  // h[i] is tested before h[i + 1], so the terminating NUL ends the loop without a read behind it.
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) out.push_back(uint8_t(std::stoi(std::string(h + i, 2), nullptr, 16)));
  return out;
}

// Bridges the two byte orders: the vectors are big-endian, as RSAES_PKCS1v15_Decrypt takes its
// numbers, while hexpmod works on little-endian ones. The parameter is a copy, so the caller's
// bytes keep their order.
Bytes reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

// The exponents are big-endian bytes. 65537 is 0x010001 and reads the same both ways, so it cannot
// reveal a byte-order mistake; the multi-byte numbers in the other tests have to do that.
const Bytes kE65537 = {0x01, 0x00, 0x01};
// x^1 mod n is x for any x below n, so with this exponent a test can feed a handmade block
// straight to the layout checks without a private key.
const Bytes kE1 = {0x01};
const Bytes kE3 = {0x03};

Bytes modulus() { return unhex(kModulus); }

// A 256-byte block 00 type filler 00 payload.
Bytes block(uint8_t type, Bytes filler, size_t payloadLen) {
  // The length is 256 only if filler and payload add up to 253, for example 3 + 233 + 20; nothing
  // here enforces it. The zero fill already supplies the leading 00 and the separator at index 2 +
  // filler.size().
  Bytes b(3 + filler.size() + payloadLen, 0x00);
  b[1] = type;
  std::copy(filler.begin(), filler.end(), b.begin() + 2);
  // The values wrap at 256: i = 96 gives A0 + 60 = 00. A 245-byte payload therefore holds a zero
  // byte of its own, and a parser that looked for the last zero instead of the first would return
  // too little.
  for (size_t i = 0; i < payloadLen; ++i) b[3 + filler.size() + i] = uint8_t(0xA0 + i);
  return b;
}

// Runs one recovery into a 256-byte buffer, room enough for the largest payload, and returns the
// length it reports. On success the payload gets just that many bytes; on a result of 0 it becomes
// empty.
int decrypt(const Bytes& in, int type, const Bytes& e, const Bytes& n, Bytes* payload = nullptr) {
  // EE marks bytes that nobody wrote, which lets the check below notice a refusal that still
  // leaves partial output behind.
  Bytes out(256, 0xEE);
  int r = RSAES_PKCS1v15_Decrypt(in, type, out, e, n);
  // std::max keeps a negative result from forming an end before the beginning, which would be an
  // invalid range.
  if (payload) payload->assign(out.begin(), out.begin() + std::max(r, 0));
  if (r == 0) {
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));
  }
  return r;
}

TEST(Rsa, RecoversOpensslSignatures) {
  Bytes payload;
  ASSERT_EQ(decrypt(unhex(kSigAbc), 1, kE65537, modulus(), &payload), 20);
  // The well-known SHA-1 digest of "abc", written out so that the expected value does not depend
  // on the code under test.
  EXPECT_EQ(payload, unhex("a9993e364706816aba3e25717850c26c9cd0d89d"));
  ASSERT_EQ(decrypt(unhex(kSigText), 1, kE65537, modulus(), &payload), 20);
  EXPECT_EQ(payload, unhex(kDigestText));
  // The signature is intact but its block is type 1, so asking for type 2 must fail on the type
  // byte alone.
  EXPECT_EQ(decrypt(unhex(kSigAbc), 2, kE65537, modulus()), 0);
  // The wrong exponent or a damaged signature recovers nothing.
  EXPECT_EQ(decrypt(unhex(kSigAbc), 1, kE3, modulus()), 0);
  Bytes bad = unhex(kSigAbc);
  // Changing byte 100 leaves the leading byte alone, so the number is still below the modulus. The
  // refusal thus has to come from the recovered block, not from the range check.
  bad[100] ^= 1;
  EXPECT_EQ(decrypt(bad, 1, kE65537, modulus()), 0);
}

TEST(Rsa, FillerOfSevenAndEightBytes) {
  Bytes payload;
  EXPECT_EQ(decrypt(unhex(kSigFill7), 1, kE65537, modulus()), 0);
  ASSERT_EQ(decrypt(unhex(kSigFill8), 1, kE65537, modulus(), &payload), 256 - 3 - 8);
  // The pattern is taken modulo 256: i = 37 gives 262 - 256 = 6, and i = 219 gives 1536, a zero
  // byte. The payload must run on past that zero.
  for (size_t i = 0; i < payload.size(); ++i) ASSERT_EQ(payload[i], uint8_t(i * 7 + 3)) << i;
  ASSERT_EQ(decrypt(unhex(kSigType2), 2, kE65537, modulus(), &payload), 20);
  EXPECT_EQ(payload, unhex(kDigestText));
  EXPECT_EQ(decrypt(unhex(kSigType2), 1, kE65537, modulus()), 0);
}

// Block layouts checked with exponent 1, where the input block is the recovered block.
TEST(Rsa, BlockLayout) {
  const Bytes ff8(8, 0xFF), ff7(7, 0xFF);
  // Type 2 filler may be any nonzero bytes, not just FF. With 233 of them and 20 payload bytes the
  // block has its 256 bytes.
  Bytes nz(233, 0x5A);
  nz[0] = 0x01;
  struct Case {
    const char* what;
    Bytes in;
    int type;
    int want;
  } cases[] = {
      {"long filler", block(1, Bytes(233, 0xFF), 20), 1, 20},
      {"eight FF", block(1, ff8, 245), 1, 245},
      {"seven FF", block(1, ff7, 246), 1, 0},
      {"type 2 expected", block(1, ff8, 245), 2, 0},
      {"type 2", block(2, nz, 20), 2, 20},
      {"type 2, zero within eight", block(2, Bytes{1, 2, 3, 4, 5, 6, 7}, 246), 2, 0},
      {"type 0", block(0, ff8, 245), 0, 0},
      {"type 3", block(3, Bytes(8, 0x33), 245), 3, 0},
      {"no payload", block(1, Bytes(253, 0xFF), 0), 1, 0},
  };
  // Types 0 and 3 are refused even where the caller asks for that very type. The filler of 1 to 7
  // shows that the separator may not come before eight filler bytes.
  for (auto& c : cases) {
    // Guards the sums in the table: a row whose filler and payload do not add up to 253 would
    // otherwise be refused for its length and seem to pass.
    ASSERT_EQ(c.in.size(), 256u) << c.what;
    Bytes payload;
    EXPECT_EQ(decrypt(c.in, c.type, kE1, modulus(), &payload), c.want) << c.what;
    if (c.want > 0) {
      // With exponent 1 the payload is simply the tail of the input, so the last c.want bytes are
      // the expected answer.
      EXPECT_EQ(payload, Bytes(c.in.end() - c.want, c.in.end())) << c.what;
    }
  }
  // Missing separator: the filler runs into a byte that is neither FF nor 00, or to the end.
  Bytes noSep = block(1, Bytes(233, 0xFF), 20);
  // The filler fills indexes 2 to 234, so index 235 holds the separator. The payload after it
  // starts at A0 and has no zero in its 20 bytes, so no later byte can stand in.
  noSep[235] = 0xFE;
  EXPECT_EQ(decrypt(noSep, 1, kE1, modulus()), 0);
  // 00 01 and then FF up to the last byte: the search for the separator has to stop at the end of
  // the block.
  Bytes allFF(256, 0xFF);
  allFF[0] = 0;
  allFF[1] = 1;
  EXPECT_EQ(decrypt(allFF, 1, kE1, modulus()), 0);
  // The recovered block must have exactly one leading zero byte.
  Bytes shifted = block(1, Bytes(232, 0xFF), 20);
  // The block built above has 255 bytes; the extra zero makes it 256 and moves the type byte to
  // index 2, giving 00 00 01 FF and so on.
  shifted.insert(shifted.begin(), 0x00);
  EXPECT_EQ(decrypt(shifted, 1, kE1, modulus()), 0);
  // A payload that does not fit the output is refused, the output untouched.
  Bytes small(19, 0xEE);
  // Called directly because the helper's buffer has 256 bytes. Here 20 payload bytes meet room for
  // 19, and a shortened copy would not be acceptable either.
  EXPECT_EQ(RSAES_PKCS1v15_Decrypt(block(1, Bytes(233, 0xFF), 20), 1, small, kE1, modulus()), 0);
  EXPECT_EQ(small, Bytes(19, 0xEE));
}

TEST(Rsa, HostileLengths) {
  const Bytes sig = unhex(kSigAbc), n = modulus();
  Bytes n257 = n;
  // The value is unchanged, only the length grows to 257 bytes. A padded modulus is refused,
  // whereas a padded exponent or signature is accepted further down.
  n257.insert(n257.begin(), 0x00);
  EXPECT_EQ(decrypt(sig, 1, kE65537, n257), 0);
  EXPECT_EQ(decrypt(sig, 1, Bytes{0x00}, n), 0);
  EXPECT_EQ(decrypt(sig, 1, Bytes{}, n), 0);
  EXPECT_EQ(decrypt(sig, 1, kE65537, Bytes{}), 0);
  // A modulus of the right length but with value zero; reducing by it would be a division by zero,
  // so it has to be refused up front.
  EXPECT_EQ(decrypt(sig, 1, kE65537, Bytes(256, 0)), 0);
  EXPECT_EQ(decrypt(Bytes{}, 1, kE65537, n), 0);
  // An exponent of more than 2,048 bits; leading zero bytes do not count.
  Bytes bigE(257, 0);
  // Big-endian 2^2048 + 1, which needs 2,049 bits: the smallest step in bit length beyond the
  // limit.
  bigE[0] = 1;
  bigE[256] = 1;
  EXPECT_EQ(decrypt(sig, 1, bigE, n), 0);
  // 300 bytes long but still worth 65537. The limit applies to the significant bits, not to the
  // number of bytes passed in.
  Bytes paddedE(300, 0);
  std::copy(kE65537.begin(), kE65537.end(), paddedE.end() - 3);
  EXPECT_EQ(decrypt(sig, 1, paddedE, n), 20);
  // A signature longer than the modulus, or not below it.
  Bytes longSig = sig;
  // The added byte is nonzero, so there are 257 significant bytes; compare zeroLed, where three
  // added zeros leave the value as it was and recovery succeeds.
  longSig.insert(longSig.begin(), 0x01);
  EXPECT_EQ(decrypt(longSig, 1, kE65537, n), 0);
  // The input equals the modulus, the first value out of range. It pins the comparison as strictly
  // below.
  EXPECT_EQ(decrypt(n, 1, kE1, n), 0);
  Bytes zeroLed = sig;
  zeroLed.insert(zeroLed.begin(), 3, 0x00);
  EXPECT_EQ(decrypt(zeroLed, 1, kE65537, n), 20);
  // Even and tiny moduli compute without fault and give no payload.
  Bytes even = n;
  // Clears the lowest bit, 0d to 0c, which gives n - 1. Any shortcut that needs an odd modulus,
  // such as Montgomery reduction, must not be relied on here.
  even.back() &= 0xFE;
  EXPECT_EQ(decrypt(sig, 1, kE65537, even), 0);
  // 2^3 mod 11 is 8, a valid power, but a one-byte block has no room for the two header bytes,
  // eight filler bytes and a separator. Modulus 1 in the next line reduces everything to zero.
  EXPECT_EQ(decrypt(Bytes{0x02}, 1, kE3, Bytes{0x0B}), 0);
  EXPECT_EQ(decrypt(Bytes{0x00}, 1, kE3, Bytes{0x01}), 0);
}

TEST(Rsa, VerifyDigestNeedsExactPayload) {
  const Bytes n = modulus(), digest = unhex(kDigestText);
  EXPECT_TRUE(RSAVerifyDigest(unhex(kSigText), kE65537, n, digest));
  EXPECT_FALSE(RSAVerifyDigest(unhex(kSigAbc), kE65537, n, digest));
  // The first 19 bytes agree with the payload, so this passes only if the lengths are compared
  // too. An empty digest, tested next, would match any payload by prefix.
  EXPECT_FALSE(RSAVerifyDigest(unhex(kSigText), kE65537, n, Bytes(digest.begin(), digest.end() - 1)));
  EXPECT_FALSE(RSAVerifyDigest(unhex(kSigText), kE65537, n, Bytes{}));
  EXPECT_FALSE(RSAVerifyDigest(unhex(kSigType2), kE65537, n, digest));  // type 2 is no signature

  // The exponent-3 forgery: its cube is a well-formed block whose payload starts with the
  // digest and goes on with garbage. Decrypt reports that longer payload; verify refuses it.
  Bytes payload;
  int len = decrypt(unhex(kForgery), 1, kE3, n, &payload);
  // Stops the test before std::equal, which would read 20 bytes from the payload whatever its
  // size.
  ASSERT_GT(len, 20);
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), payload.begin()));
  EXPECT_FALSE(RSAVerifyDigest(unhex(kForgery), kE3, n, digest));
}

TEST(Rsa, HexpmodSmall) {
  uint8_t result[2] = {0xEE, 0xEE};
  const uint8_t base[] = {2}, exp[] = {10}, mod[] = {0xE8, 0x03};  // 1000, little-endian
  // 2^10 = 1024 and 1024 mod 1000 = 24. The return value counts the significant bytes of the
  // result, here 1, while the rest of the buffer is set to zero.
  EXPECT_EQ(hexpmod(base, exp, result, mod), 1);
  EXPECT_EQ(result[0], 24);
  EXPECT_EQ(result[1], 0);
  // A result of zero, and the refusals.
  const uint8_t five[] = {5}, twentyFive[] = {25};
  // 5^10 is a multiple of 25, so the result is zero and has no significant bytes. A return of 0
  // alone therefore does not tell a zero result from a refusal.
  EXPECT_EQ(hexpmod(five, exp, result, twentyFive), 0);
  // The byte held 24 from the call before, so this shows that a zero result is really written.
  EXPECT_EQ(result[0], 0);
  const uint8_t zero[] = {0, 0};
  uint8_t tiny[1];
  // Little-endian, so the 1 in the last byte is the top one: over is 2^2048, big is 2^4096 and
  // e2049 is again 2^2048. They take 2,049, 4,097 and 2,049 bits.
  Bytes over(257, 0);
  over[256] = 1;
  Bytes big(513, 0);
  big[512] = 1;
  Bytes e2049(257, 0);
  e2049[256] = 1;
  Bytes r(257);
  EXPECT_EQ(hexpmod(base, zero, result, mod), 0);
  EXPECT_EQ(hexpmod(base, exp, result, zero), 0);
  // The value 24 would fit into one byte, yet the call is refused: the room needed is judged by
  // the two-byte modulus, not by the result.
  EXPECT_EQ(hexpmod(base, exp, tiny, mod), 0);
  // r has 257 bytes, as many as the modulus, so the refusal is due to the size of the modulus and
  // not to a short result buffer.
  EXPECT_EQ(hexpmod(base, exp, r, over), 0);
  EXPECT_EQ(hexpmod(big, exp, result, mod), 0);
  EXPECT_EQ(hexpmod(base, e2049, result, mod), 0);
}

// Results checked against an independent big-number implementation; they include an even
// modulus, a base longer than the modulus and an exponent of exactly 2,048 bits.
TEST(Rsa, HexpmodVectors) {
  for (auto& v : kPowVectors) {
    Bytes base = reversed(unhex(v[0])), exp = reversed(unhex(v[1])), mod = reversed(unhex(v[2]));
    // After the reversal the top bytes stand at the end. Zeros there are trimmed because hexpmod's
    // return value does not count them.
    Bytes want = reversed(unhex(v[3]));
    while (!want.empty() && want.back() == 0) want.pop_back();
    // Filled with EE so that the last check of the loop can tell bytes cleared by hexpmod from
    // bytes it left alone.
    Bytes result(mod.size(), 0xEE);
    int len = hexpmod(base, exp, result, mod);
    // Has to be an ASSERT: a wrong length, above all a negative or too large one, would make the
    // iterator ranges below invalid.
    ASSERT_EQ(len, int(want.size())) << v[2];
    EXPECT_EQ(Bytes(result.begin(), result.begin() + len), want);
    EXPECT_TRUE(std::all_of(result.begin() + len, result.end(), [](uint8_t b) { return b == 0; }));
  }
}

TEST(Rsa, WordPrimitives) {
  const uint32_t M = 0xFFFFFFFF;
  uint32_t out[4] = {};
  const uint32_t a[] = {M, M};
  // Words are little-endian. (2^64 - 1) * 2 = 2^65 - 2, which is FFFFFFFE, FFFFFFFF, 1; the return
  // value is the number of words used.
  EXPECT_EQ(hmul_dword_asm(a, 2, out), 3);
  EXPECT_EQ(out[0], 0xFFFFFFFEu);
  EXPECT_EQ(out[1], M);
  EXPECT_EQ(out[2], 1u);
  EXPECT_EQ(rsa_hmul_cell(std::span(a, 1), 1, out), 1);
  EXPECT_EQ(hmul_dword_asm(a, 2, std::span(out, 2)), -1);  // no room for the carry

  uint32_t acc[4] = {M, 7, 0, 0};
  const uint32_t src[] = {1, M, 5};
  // The count 1 says that only acc[0] is valid. FFFFFFFF + 1 gives 0 carry 1, then 0 + FFFFFFFF +
  // 1 gives 0 carry 1, then 0 + 5 + 1 gives 6.
  EXPECT_EQ(hadd32_asm(acc, 1, src), 3);  // zero-extends 7 away: FFFFFFFF + src
  EXPECT_EQ(acc[0], 0u);
  EXPECT_EQ(acc[1], 0u);
  EXPECT_EQ(acc[2], 6u);
  uint32_t full[2] = {M, M};
  const uint32_t one[] = {1};
  // The carry out of the second word has nowhere to go, which is reported as -1 instead of being
  // lost.
  EXPECT_EQ(hadd32_asm(full, 2, one), -1);

  uint32_t s[3] = {0, 0, 1};
  // The borrow runs through both zero words and uses up the top one, so the returned length
  // shrinks from 3 to 2.
  EXPECT_EQ(rsa_hsub(s, one), 2);  // 2^64 - 1
  EXPECT_EQ(s[0], M);
  EXPECT_EQ(s[1], M);
  EXPECT_EQ(s[2], 0u);
  uint32_t lessThan[1] = {0};
  // 0 - 1 would be negative: the call returns -1 and must leave the minuend as it was.
  EXPECT_EQ(rsa_hsub(lessThan, one), -1);
  EXPECT_EQ(lessThan[0], 0u);

  uint32_t prod[4];
  EXPECT_EQ(rsa_hmul(a, a, prod), 4);  // (2^64 - 1)^2 = 2^128 - 2^65 + 1
  EXPECT_EQ(prod[0], 1u);
  EXPECT_EQ(prod[1], 0u);
  EXPECT_EQ(prod[2], 0xFFFFFFFEu);
  EXPECT_EQ(prod[3], M);
  // The product needs all four words, so three are refused although each factor has only two.
  EXPECT_EQ(rsa_hmul(a, a, std::span(prod, 3)), -1);
}

TEST(Rsa, ReductionTable) {
  // The caller supplies just the modulus in entry 0; exp_modexps fills in the rest, entry k being
  // the modulus times 2^k. It must run before rsa_hmod_opt, which reduces with this table.
  TRSAModContext ctx{};
  ctx.entries[0].length = 1;
  ctx.entries[0].words[0] = 1000;
  exp_modexps(ctx);
  EXPECT_EQ(ctx.count, 32u);
  EXPECT_EQ(ctx.entries[3].words[0], 8000u);
  EXPECT_EQ(ctx.entries[31].length, 2u);  // 1000 * 2^31 takes two words
  // Joins the two words, low one first. 1000 * 2^31 = 2147483648000, beyond the 32 bits of a
  // single word.
  EXPECT_EQ((uint64_t(ctx.entries[31].words[1]) << 32) | ctx.entries[31].words[0], 1000ull << 31);
  // 2^96 + 12345 = 79228162514264337593543962681.
  uint32_t num[4] = {12345, 0, 0, 1};
  // Reduces in place: the last three decimal digits of the number above are the remainder modulo
  // 1000, and the return value 1 counts its words.
  EXPECT_EQ(rsa_hmod_opt(num, ctx), 1);
  EXPECT_EQ(num[0], 681u);
  uint32_t small[2] = {999, 0};
  // A number already below the modulus must stay as it is; only its zero top word drops out of the
  // returned length.
  EXPECT_EQ(rsa_hmod_opt(small, ctx), 1);
  EXPECT_EQ(small[0], 999u);
}

}  // namespace
}  // namespace vorn
