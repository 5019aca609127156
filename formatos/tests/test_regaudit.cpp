// Tests of the audit record encoder: layout, scrambling, masking regions and card masking.
#include <gtest/gtest.h>

#include <string>

#include "qd_mem.h"
#include "regaudit.h"

namespace {

// Builds a record and returns its bytes.
std::string Build(uint8_t type, const std::string &data, const char *time = "14:05:00",
                  const RegiaoMascara *regions = nullptr, uint32_t count = 0,
                  const std::string &origin = "") {
  uint8_t *record = nullptr;
  uint32_t size = 0;
  // -1 is neither result the encoder gives here, so the later check for 0 also proves that the
  // call set the flag.
  int cut = -1;
  EXPECT_EQ(MontaRegistroAudit(&record, &size, time, type, data.data(),
                               static_cast<uint32_t>(data.size()), regions, count,
                               origin.data(), static_cast<uint32_t>(origin.size()), &cut),
            0);
  EXPECT_EQ(cut, 0);
  // The bytes are copied by size because a record holds zero bytes, as in the high half of its
  // length word. The record is allocated by the encoder and belongs to the caller, who releases it
  // with QD_MemFree once the copy is made.
  std::string bytes(reinterpret_cast<char *>(record), size);
  QD_MemFree(record);
  return bytes;
}

// The payload of a record, unscrambled with its own time text.
std::string Payload(const std::string &record) {
  // The eight characters after the two-byte length word are the time text, which is also the key
  // of the scrambling, so a record can be read back from its own bytes.
  std::string payload = record.substr(REGAUDIT_TAM_CABECALHO);
  DesembaralhaRegistroAudit(payload.data(), static_cast<uint32_t>(payload.size()),
                            record.substr(2, 8).c_str());
  return payload;
}

// The length word is little-endian and doesn't count itself: 8 time characters, 1 type byte and 2
// payload bytes give 11, or 0x0B. The literal needs its explicit size of 2, since its second byte
// is zero.
TEST(RegAudit, TwoBytePayloadLayout) {
  std::string record = Build('x', "AB");
  const std::string expected = std::string("\x0b\x00", 2) + "14:05:00" + "x" + "\x2c\x45";
  EXPECT_EQ(record, expected);
  EXPECT_EQ(Payload(record), "AB");
}

TEST(RegAudit, ScrambleRoundTripAndChaining) {
  std::string plain;
  // The factor 7 is odd, so the first 256 steps give each byte value once. 300 bytes therefore
  // cover all of them.
  for (int i = 0; i < 300; ++i) plain += static_cast<char>(i * 7 + 3);
  std::string scrambled = plain;
  EmbaralhaRegistroAudit(scrambled.data(), static_cast<uint32_t>(scrambled.size()), "23:59:58");
  EXPECT_NE(scrambled, plain);
  std::string back = scrambled;
  DesembaralhaRegistroAudit(back.data(), static_cast<uint32_t>(back.size()), "23:59:58");
  EXPECT_EQ(back, plain);

  // One changed byte changes that byte and every scrambled byte after it, none before.
  std::string changed = plain;
  // Flipping one bit is enough, as each scrambled byte depends on those before it.
  changed[100] ^= 0x01;
  EmbaralhaRegistroAudit(changed.data(), static_cast<uint32_t>(changed.size()), "23:59:58");
  EXPECT_EQ(changed.substr(0, 100), scrambled.substr(0, 100));
  for (size_t i = 100; i < plain.size(); ++i) EXPECT_NE(changed[i], scrambled[i]) << i;
}

TEST(RegAudit, MaskingRegions) {
  std::string data = "0123456789AB";
  // Each region is a position and a length. {5, 10} would end at 15 in a text of 12, and is
  // skipped whole instead of being clipped, without stopping the regions after it.
  const RegiaoMascara regions[] = {{5, 10}, {2, 3}, {11, 1}, {12, 1}, {0, 0}};
  EXPECT_EQ(MascaraRegioes(data.data(), 12, regions, 5), 0);
  EXPECT_EQ(data, "01***56789A*");  // {5,10} and {12,1} lie outside, {0,0} is empty
  EXPECT_EQ(MascaraRegioes(data.data(), 12, nullptr, 0), QD_EINVAL);
  // Regions apply to the caller's data only, before the origin text is appended.
  const RegiaoMascara one[] = {{0, 2}};
  EXPECT_EQ(Payload(Build('9', "abcd", "10:00:00", one, 1, " src")), "**cd src");
}

TEST(RegAudit, Track2CardDataMaskedInPdvAndCardTypes) {
  // Of the 16 card digits the middle six are masked. After the separator the first seven digits
  // stay, the next six are masked and the rest stay, so the length of the message doesn't change.
  const std::string msg = "PDVMSG0001;4111111111111111=2512101000012345678?FIM";
  const std::string masked = "PDVMSG0001;411111******1111=2512101******345678?FIM";
  for (uint8_t type : {'1', '2', '3'}) EXPECT_EQ(Payload(Build(type, msg)), masked) << type;
  // Other types keep their payload as given.
  EXPECT_EQ(Payload(Build('x', msg)), msg);
  EXPECT_EQ(Payload(Build(0, msg)), msg);

  // Only the first track 2 is masked.
  const std::string two = msg + ";5500000000000004=2512101000012345678?";
  std::string got = Payload(Build('2', two));
  EXPECT_EQ(got.substr(0, masked.size()), masked);
  EXPECT_NE(got.find("5500000000000004"), std::string::npos);
}

TEST(RegAudit, LongCardNumberKeepsOnlyFirstSixAndLastFour) {
  // With 19 digits the masked middle grows to nine: 6 + 9 + 4.
  const std::string msg = "PDVMSG0001;4111111111111111234=2512101000012345678?FIM";
  EXPECT_EQ(Payload(Build('2', msg)),
            "PDVMSG0001;411111*********1234=2512101******345678?FIM");
}

TEST(RegAudit, Track1NumberAndNameMasked) {
  // The name keeps its first four characters and its last one. The five between them, "A/JOA",
  // become 'n'.
  const std::string msg = "0123456789%B4111111111111111^SILVA/JOAO^25121010000000000000?";
  EXPECT_EQ(Payload(Build('3', msg)),
            "0123456789%B411111******1111^SILVnnnnnO^25121010000000000000?");
}

TEST(RegAudit, ShortPayloadsAreNotSearched) {
  const std::string msg = "4111111111111111=2512101";  // 24 bytes: the search range is empty
  EXPECT_EQ(Payload(Build('3', msg)), msg);
}

TEST(RegAudit, OversizedPayloadIsCutToTheLengthField) {
  std::string data(70000, 'd');
  uint8_t *record = nullptr;
  uint32_t size = 0;
  // The flag starts at 0 here, the opposite of what is expected, so a call that left it alone
  // would fail the test.
  int cut = 0;
  ASSERT_EQ(MontaRegistroAudit(&record, &size, "01:02:03", 'x', data.data(),
                               static_cast<uint32_t>(data.size()), nullptr, 0, " origem", 7,
                               &cut),
            0);
  EXPECT_EQ(cut, 1);
  // The length field stops at 65535 and excludes its own two bytes. After 9 bytes of time and
  // type, 65526 are left for the payload.
  EXPECT_EQ(size, 0xFFFFu + 2);
  EXPECT_EQ(record[0], 0xFF);
  EXPECT_EQ(record[1], 0xFF);
  QD_MemFree(record);
  EXPECT_EQ(MontaRegistroAudit(&record, &size, nullptr, 'x', "a", 1, nullptr, 0, nullptr, 0,
                               nullptr),
            QD_EINVAL);
}

}  // namespace
