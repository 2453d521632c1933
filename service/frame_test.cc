/*
 * Checks the frame layer: payloads of any bytes and size must survive encoding and decoding
 * however the stream is split into reads, and the header must be the type byte followed by a
 * big-endian length. It also checks that an oversized length is refused from its header alone and
 * that partial frames wait. The status, message, script and candidate payload encodings are tested
 * with well-formed and malformed input. DecodeAll drains a decoder the way a reader of the socket
 * would.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxservice {
namespace {

// Takes frames until the decoder needs more bytes; on kError the frames already taken are dropped
// and an empty list is returned, with the reason left in *error.
std::vector<Frame> DecodeAll(FrameDecoder* decoder, std::string* error) {
  std::vector<Frame> frames;
  Frame frame;
  for (;;) {
    FrameDecoder::Result r = decoder->Next(&frame, error);
    if (r != FrameDecoder::Result::kFrame) {
      if (r == FrameDecoder::Result::kError) frames.clear();
      return frames;
    }
    frames.push_back(frame);
  }
}

TEST(FrameTest, PayloadsComeBackIntactHoweverTheBytesArrive) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  const std::vector<Frame> sent = {
      {FrameType::kRunLine, ""},
      {FrameType::kRunLine, "user name=\"a b\" create\n"},
      {FrameType::kOutput, binary},  // NULs, line feeds, high bytes
      {FrameType::kMessage, std::string(1 << 20, 'x')},
      {FrameType::kComplete, "us"},
  };
  std::string stream;
  for (const Frame& f : sent) AppendFrame(f.type, f.payload, &stream);

  // Feeding the stream 1, 3 or 4096 bytes at a time, and then all at once, splits headers and
  // payloads across appends, including the 1 MiB message.
  for (size_t step : {size_t{1}, size_t{3}, size_t{4096}, stream.size()}) {
    SCOPED_TRACE(step);
    FrameDecoder decoder;
    std::vector<Frame> got;
    std::string error;
    for (size_t at = 0; at < stream.size(); at += step) {
      decoder.Append(stream.data() + at, std::min(step, stream.size() - at));
      for (Frame& f : DecodeAll(&decoder, &error)) got.push_back(f);
    }
    EXPECT_EQ(error, "");
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(got[i].type, sent[i].type);
      EXPECT_EQ(got[i].payload, sent[i].payload);
    }
    // Once every frame is taken, Next's compaction leaves nothing buffered.
    EXPECT_EQ(decoder.Buffered(), 0u);
    EXPECT_FALSE(decoder.HasFrame());
  }
}

TEST(FrameTest, HeaderIsTypeThenBigEndianLength) {
  EXPECT_EQ(EncodeFrame(FrameType::kRunLine, "ab"), std::string("\x01\x00\x00\x00\x02"
                                                                "ab",
                                                                7));
  EXPECT_EQ(EncodeFrame(FrameType::kStatus, EncodeStatus(kStatusRan, 0x01020304)),
            std::string("\x83\x00\x00\x00\x05\x01\x01\x02\x03\x04", 10));
}

TEST(FrameTest, LengthOverTheLimitIsAnErrorBeforeThePayloadArrives) {
  FrameDecoder decoder(100);
  std::string ok = EncodeFrame(FrameType::kRunLine, std::string(100, 'a'));
  // Only the five header bytes of a 101-byte frame are appended, so the error has to come from the
  // header.
  std::string tooLong = EncodeFrame(FrameType::kRunLine, std::string(101, 'a')).substr(0, 5);
  decoder.Append(ok.data(), ok.size());
  decoder.Append(tooLong.data(), tooLong.size());
  Frame frame;
  std::string error;
  EXPECT_EQ(decoder.Next(&frame, &error), FrameDecoder::Result::kFrame);
  EXPECT_TRUE(decoder.HasFrame());  // the next step has something to say: the error
  EXPECT_EQ(decoder.Next(&frame, &error), FrameDecoder::Result::kError);
  EXPECT_EQ(error, "frame of 101 bytes is over the limit of 100");

  FrameDecoder standard;
  // A length of 0xFFFFFFFF is far above the default 16 MiB limit.
  const char huge[] = "\x01\xFF\xFF\xFF\xFF";
  standard.Append(huge, 5);
  EXPECT_EQ(standard.Next(&frame, &error), FrameDecoder::Result::kError);
}

TEST(FrameTest, PartialHeaderOrPayloadWaits) {
  std::string frame = EncodeFrame(FrameType::kRunLine, "help");
  // The cuts fall at nothing, inside the header, right after the header and one byte short of the
  // payload; each must wait and keep every byte.
  for (size_t cut : {size_t{0}, size_t{4}, size_t{5}, frame.size() - 1}) {
    FrameDecoder decoder;
    decoder.Append(frame.data(), cut);
    Frame f;
    std::string error;
    EXPECT_EQ(decoder.Next(&f, &error), FrameDecoder::Result::kNeedMore) << cut;
    EXPECT_FALSE(decoder.HasFrame());
    EXPECT_EQ(decoder.Buffered(), cut);
  }
}

TEST(FrameTest, StatusMessageAndCandidatePayloads) {
  uint8_t flags = 0;
  uint32_t errors = 0;
  ASSERT_TRUE(DecodeStatus(EncodeStatus(kStatusRan | kStatusSessionEnds, 7), &flags, &errors));
  EXPECT_EQ(flags, kStatusRan | kStatusSessionEnds);
  EXPECT_EQ(errors, 7u);
  EXPECT_FALSE(DecodeStatus("", &flags, &errors));
  // Four bytes, one short of a status payload.
  EXPECT_FALSE(DecodeStatus("\x01\x00\x00\x00", &flags, &errors));

  int level = -1;
  std::string text;
  ASSERT_TRUE(DecodeMessage(EncodeMessage(4, "debug"), &level, &text));
  EXPECT_EQ(level, 4);
  ASSERT_TRUE(DecodeMessage(EncodeMessage(0, std::string("x\0y\n", 4)), &level, &text));
  EXPECT_EQ(level, 0);
  EXPECT_EQ(text, std::string("x\0y\n", 4));
  EXPECT_FALSE(DecodeMessage("", &level, &text));

  std::string name, script;
  ASSERT_TRUE(DecodeScript(EncodeScript("a.txt", std::string("x\0\ny", 4)), &name, &script));
  EXPECT_EQ(name, "a.txt");
  EXPECT_EQ(script, std::string("x\0\ny", 4));
  ASSERT_TRUE(DecodeScript(EncodeScript("", ""), &name, &script));
  EXPECT_EQ(name + script, "");
  // Too short to hold the name length.
  EXPECT_FALSE(DecodeScript(std::string("\0\0\0", 3), &name, &script));
  // The name length says 6, but only 5 bytes follow it.
  EXPECT_FALSE(DecodeScript(std::string("\0\0\0\x06"
                                        "a.txt",
                                        9),
                            &name, &script));

  std::vector<std::string> candidates;
  // The candidate holding a NUL is dropped, while the empty one survives.
  ASSERT_TRUE(DecodeCandidates(EncodeCandidates({"config", "", "name=", std::string("a\0b", 3)}),
                               &candidates));
  EXPECT_EQ(candidates, (std::vector<std::string>{"config", "", "name="}));
  ASSERT_TRUE(DecodeCandidates("", &candidates));
  EXPECT_TRUE(candidates.empty());
  // The last entry has no closing NUL.
  EXPECT_FALSE(DecodeCandidates("unterminated", &candidates));
}

}  // namespace
}  // namespace kxservice
