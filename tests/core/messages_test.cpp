// The message sink: whole messages, to the stream asked for, never
// interleaved when batches on several threads report at once.
#include "core/messages.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

TEST(MessageSink, EachMessageGoesWholeToItsOwnStream) {
  std::ostringstream console;
  std::ostringstream errors;
  TMessageSink sink(console, errors);
  sink.error() << "deme " << 3 << " is empty" << std::endl;
  sink.console() << "MRCA time: " << 1200 << "\n";
  EXPECT_EQ(errors.str(), "deme 3 is empty\n");
  EXPECT_EQ(console.str(), "MRCA time: 1200\n");
}

TEST(MessageSink, MessagesOfConcurrentBatchesDoNotInterleave) {
  std::ostringstream console;
  std::ostringstream errors;
  TMessageSink sink(console, errors);
  constexpr int kMessages = 400;
  // Each message is written piece by piece: only gathering it whole keeps
  // its pieces together when another thread reports at the same time.
#pragma omp parallel for num_threads(4) schedule(static, 1)
  for (int i = 0; i < kMessages; ++i) sink.error() << "batch " << i << " chromosome " << i << " failed" << "\n";
  std::istringstream lines(errors.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string batch;
    std::string chromosome;
    std::string failed;
    int a = -1;
    int b = -2;
    words >> batch >> a >> chromosome >> b >> failed;
    EXPECT_TRUE(batch == "batch" && chromosome == "chromosome" && failed == "failed" && a == b) << line;
    ++count;
  }
  EXPECT_EQ(count, kMessages);
  EXPECT_EQ(console.str(), "");
}
