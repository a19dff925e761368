#include "service/worker_hand_off.h"

#include <gtest/gtest.h>

#include "common/exceptions.h"

namespace velquarn {
namespace {

TWorkerHandOff Sample() {
  TWorkerHandOff hand_off;
  hand_off.Tls = true;
  hand_off.PeerName = "CN=client:one\tname";
  hand_off.PeerAddress = "::ffff:127.0.0.1";
  hand_off.TlsPem.Certificate = "-----BEGIN CERTIFICATE-----\nAB:CD\n-----END CERTIFICATE-----\n";
  hand_off.TlsPem.Key = "-----BEGIN PRIVATE KEY-----\n12:34\n-----END PRIVATE KEY-----\n";
  hand_off.TlsPem.MinVersion = "1.3";
  hand_off.VersionLines = {"app.exe=2024-01-01", "", "3:colon"};
  return hand_off;
}

TEST(WorkerHandOff, EveryFieldComesBackAsItWent) {
  const TWorkerHandOff back = DecodeWorkerHandOff(EncodeWorkerHandOff(Sample()));
  const TWorkerHandOff sent = Sample();
  EXPECT_TRUE(back.Tls);
  EXPECT_EQ(back.PeerName, sent.PeerName);
  EXPECT_EQ(back.PeerAddress, sent.PeerAddress);
  EXPECT_EQ(back.TlsPem.Certificate, sent.TlsPem.Certificate);
  EXPECT_EQ(back.TlsPem.Key, sent.TlsPem.Key);
  EXPECT_EQ(back.TlsPem.ClientCA, "");
  EXPECT_EQ(back.TlsPem.MinVersion, "1.3");
  EXPECT_EQ(back.TlsPem.Ciphers, "");
  EXPECT_EQ(back.VersionLines, sent.VersionLines);

  const TWorkerHandOff plain = DecodeWorkerHandOff(EncodeWorkerHandOff(TWorkerHandOff{}));
  EXPECT_FALSE(plain.Tls);
  EXPECT_TRUE(plain.VersionLines.empty());
}

TEST(WorkerHandOff, CutOrForgedTextIsRefusedNeverOverread) {
  const std::string text = EncodeWorkerHandOff(Sample());
  for (size_t size = 0; size < text.size(); ++size) {
    EXPECT_THROW(DecodeWorkerHandOff(text.substr(0, size)), EConvertError) << size;
  }
  EXPECT_THROW(DecodeWorkerHandOff(text + "x"), EConvertError);
  EXPECT_THROW(DecodeWorkerHandOff("1:1999999999999:x"), EConvertError);
  EXPECT_THROW(DecodeWorkerHandOff("1:10:00:00:00:00:00:00:0a:99999999999"), EConvertError);
}

}  // namespace
}  // namespace velquarn
