// The window's tables without a window: every status code's text, every transfer result's text and
// whether it only beeps, the progress the window shows, the end texts, and the command table.
#include <gtest/gtest.h>

#include <set>

#include "interfac/transfer_window.h"
#include "interfac/window_rules.h"

namespace rules_test {

using namespace window_rules;

// Index 3 and count 7 go to every call, so the table shows which texts use them (code 5 gives
// "Receiving sensor 3 of 7...") and which ignore them. Codes 9, 10 and 14 share one wording. The
// gaps at 18, 20 and 26, like the out-of-range 1000 and -1, must give empty text.
TEST(StatusTexts, EveryCodeHasItsTextFormattedWithIndexAndCount) {
  const struct {
    int code;
    const char* text;  // formatted with (3, 7)
  } rows[] = {
      {0, "Ready for next action..."},
      {1, "Initiating transfer"},
      {2, "Waiting for PDA..."},
      {3, "Receiving data specifications..."},
      {4, "Receiving wafer specifications..."},
      {5, "Receiving sensor 3 of 7..."},
      {6, "Receiving data item 3 of 7..."},
      {7, "Receiving calibration checks ..."},
      {8, "Receiving calibration check 3 of 7..."},
      {9, "Sending configuration data ..."},
      {10, "Sending configuration data ..."},
      {11, "Sending sensor data 3 of 7..."},
      {12, "Sending user list..."},
      {13, "Sending user 3 of 7..."},
      {14, "Sending configuration data ..."},
      {15, "Sending calibration data 3 of 7..."},
      {16, "Transfer complete."},
      {17, "Sending system list..."},
      {18, ""},
      {19, "Sending test definition..."},
      {20, ""},
      {21, "Receiving user list..."},
      {22, "Receiving user 3 of 7..."},
      {23, "Receiving test results ..."},
      {24, "Receiving test 3 of 7 ..."},
      {25, "Cancelling transfer..."},
      {26, ""},
      {1000, ""},
      {-1, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(StatusText(r.code, 3, 7), r.text) << "status " << r.code;
  // These ids pin the lookup apart from the wording. Id 0 means that a code has no string, which
  // matches the empty text expected for 18 above.
  EXPECT_EQ(StatusStringId(7), 219);
  EXPECT_EQ(StatusStringId(14), 114);
  EXPECT_EQ(StatusStringId(18), 0);
}

TEST(ResultTexts, EveryCodeHasItsTextAndOnlySuccessAndCancellationBeep) {
  // The suffix carries its own leading line break so that it can follow a reason. Rows 16 and 23
  // spell the sentence out because there it is the whole text and starts without a break.
  const std::string cancelled = "\r\nTransfer cancelled.";
  // Codes 11 to 14 keep separate string ids, 133 to 136, although their wording is the same, so
  // the id column is what tells them apart.
  const std::string mismatch =
      "Inappropriate communications request.\r\nEnsure that both the PC and the PDA are performing the same type "
      "of transfer.\r\nTransfer cancelled.";
  // No single offset turns a code into its id: 0 to 15 add 122, 17 to 22 add 121, and 26 to 36 add
  // 119. Codes 16 and 23 share 144, and 24 and 25 share 202. A code inserted in the middle must
  // not shift its neighbours' ids.
  const struct {
    int code;
    int id;
    std::string text;
  } rows[] = {
      {0, 122, "Transfer Successful"},
      {1, 123, "Memory Allocation Failure" + cancelled},
      {2, 124, "Unable to open serial port"},
      {3, 125, "Cannot read serial port"},
      {4, 126, "Cannot write serial port"},
      {5, 127, "Communications timed out." + cancelled},
      {6, 128, "Cannot get serial port state." + cancelled},
      {7, 129, "Cannot set serial port state." + cancelled},
      {8, 130, "Cannot get serial port timeouts." + cancelled},
      {9, 131, "Unable to close serial port\r\n"},
      {10, 132, "Bad checksum on communications packet." + cancelled},
      {11, 133, mismatch},
      {12, 134, mismatch},
      {13, 135, mismatch},
      {14, 136, mismatch},
      {15, 137, "Unable to build communications packet." + cancelled},
      {16, 144, "Transfer cancelled."},
      {17, 138, "Data file invalid: Too large." + cancelled},
      {18, 139, "Data file invalid: Bad format." + cancelled},
      {19, 140, "Cannot find data file." + cancelled},
      {20, 141, "Unable to read data file." + cancelled},
      {21, 142, "Unable to open data file." + cancelled},
      {22, 143, "Data file invalid: Bad encoding." + cancelled},
      {23, 144, "Transfer cancelled."},
      {24, 202, "Unable to create the file!"},
      {25, 202, "Unable to create the file!"},
      {26, 145, "PDA received bad data." + cancelled},
      {27, 146, "PDA received bad wafer data." + cancelled},
      {28, 147, "PDA received bad sensor data." + cancelled},
      {29, 148, "PDA unable to store data." + cancelled},
      {30, 149, "Transfer cancelled at PDA."},
      {31, 150, "PDA received wrong packet type." + cancelled},
      {32, 151, "PDA received bad configuration ID." + cancelled},
      {33, 152, "PDA received wrong sensor index." + cancelled},
      {34, 153, "PDA received bad calibration data." + cancelled},
      {35, 154, "PDA received bad system data." + cancelled},
      {36, 155, "PDA received bad user data." + cancelled},
      {37, 164, "PDA received bad test definition data." + cancelled},
      {38, 224, "PDA software is incompatible version."},
      {39, 225, "PDA sent less than it announced." + cancelled},  // a retrieval short of its announcement
      {40, 0, ""},
      {-1, 0, ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ResultStringId(r.code), r.id) << "result " << r.code;
    EXPECT_EQ(ResultText(r.code), r.text) << "result " << r.code;
    // Code 30, a cancellation at the handheld, is expected not to be beep-only, unlike the
    // cancellations 16 and 23. Unknown codes such as 40 and -1 must also answer false, even though
    // their text is empty.
    EXPECT_EQ(ResultOnlyBeeps(r.code), r.code == 0 || r.code == 16 || r.code == 23) << "result " << r.code;
  }
}

// The overall figure comes from the job's bytes when their total is known. Otherwise the files
// before the current one count as whole and the current one adds its own fraction. Both
// percentages drop their fraction instead of rounding.
TEST(Progress, PercentagesFromBytesElseFromTheFileNumber) {
  // The fourth row tells the two methods apart: the job's bytes give 301 x 100 / 700 = 43, while
  // the file number would give (1 + 1/3) x 100 / 4 = 33. The row with 3'000'000'000 bytes needs
  // 64-bit arithmetic, since neither the counts nor their product with 100 fit in 32 bits.
  const struct {
    int64_t done, size;
    int number, count;
    int64_t jobDone, job;
    int file, overall;
  } rows[] = {
      {50, 200, 1, 1, 50, 200, 25, 25},
      {200, 200, 1, 1, 200, 200, 100, 100},
      {0, 200, 1, 1, 0, 200, 0, 0},
      {1, 3, 2, 4, 301, 700, 33, 43},         // overall from the job's bytes, truncated
      {100, 200, 2, 4, 0, 0, 50, 37},         // job total 0: ((2 - 1) + 0.5) x 100 / 4 = 37.5
      {0, 0, 3, 4, 0, 0, 100, 75},            // a file of size 0 is whole: (2 + 1) x 100 / 4
      {0, 0, 1, 1, 0, 0, 100, 100},           // a job of one empty file reaches 100
      {0, 0, 2, 2, 0, 0, 100, 100},
      {20000, 60000, 1, 1, 20000, 60000, 33, 33},
      {3'000'000'000, 6'000'000'000, 1, 1, 3'000'000'000, 6'000'000'000, 50, 50},  // past 2 GiB
      {7, 10, 1, 0, 0, 0, 70, 70},            // no file count: the file is the job
  };
  for (const auto& r : rows) {
    TransferProgress p;
    p.fileName = "wafer.cfg";
    p.bytesDone = r.done;
    p.fileSize = r.size;
    p.fileNumber = r.number;
    p.fileCount = r.count;
    p.jobBytesDone = r.jobDone;
    p.jobBytes = r.job;
    const ProgressView v = ComputeProgress(p);
    EXPECT_EQ(v.filePercent, r.file) << r.done << "/" << r.size << " file " << r.number << " of " << r.count;
    EXPECT_EQ(v.overallPercent, r.overall) << r.done << "/" << r.size << " file " << r.number << " of " << r.count;
  }
  // The values are given by position, so they rely on the order of the members in
  // TransferProgress.
  TransferProgress p{"\\Storage Card\\Orvalis\\Wafer Configurations\\w1.cfg", 1500, 6000, 2, 3, 7500, 18000};
  // The percentage shown is the overall one, 7500 x 100 / 18000 = 41.67 cut to 41, not the 25 of
  // the current file. The byte counts below it belong to the current file alone.
  EXPECT_EQ(ComputeProgress(p).status,
            "Percent done: 41\r\nCurrent file: 1500 bytes of 6000 total\r\nFilename:\\Storage "
            "Card\\Orvalis\\Wafer Configurations\\w1.cfg\r\nFile 2 of 3");
}

// The second argument matters only for code 8 here: 5 and 6 give the same text whether it is 100
// or 0. Codes 4 and 9, on either side of the range, have no text.
TEST(Progress, EndCodesHaveTheirTexts) {
  EXPECT_EQ(EndStatusText(5, 100), "Transfer complete.\r\nReady...");
  EXPECT_EQ(EndStatusText(6, 0), "Transfer complete.\r\nReady...");
  EXPECT_EQ(EndStatusText(7, 0), "Transfer cancelled.\r\nReady...");
  EXPECT_EQ(EndStatusStringId(8, 3), 277);
  // Only the first 50 characters are compared, so a change of wording after them would not fail
  // here.
  EXPECT_EQ(EndStatusText(8, 3).substr(0, 50), "Unable to access the necessary file path on the PD");
  // Under code 8, the value 3 selects its own message, while 32 gets the general one with the
  // number written into it.
  EXPECT_EQ(EndStatusStringId(8, 32), 276);
  EXPECT_EQ(EndStatusText(8, 32),
            "Error 32 occured during file transfer. Unable to complete transfer.\r\n\r\nIf this error occurs "
            "again, please try resetting the PDA.");
  EXPECT_EQ(EndStatusText(9, 0), "");
  EXPECT_EQ(EndStatusText(4, 0), "");
}

TEST(Commands, EveryTransferItemHasItsOperationAndEveryIdIsUnique) {
  // The operation numbers do not follow the order of the commands, so they are listed in full. A
  // command that starts no transfer, such as exit or about, must give -1, because 0 is a real
  // operation, the data file retrieval.
  const struct {
    int id, op;
  } rows[] = {
      {cmd::kDownloadWaferConfig, 5}, {cmd::kDownloadOhmFile, 6},       {cmd::kDownloadCalibration, 7},
      {cmd::kDownloadUserList, 8},    {cmd::kDownloadSystemList, 9},    {cmd::kDownloadTestDefinition, 10},
      {cmd::kRetrieveDataFile, 0},    {cmd::kRetrieveTestResults, 4},   {cmd::kRetrieveCalCheck, 1},
      {cmd::kRetrieveUserList, 3},    {cmd::kRetrieveSystemList, 2},    {cmd::kInstallSoftware, 11},
      {cmd::kLaunchDeviceSoftware, 14}, {cmd::kShutdownDeviceSoftware, 13}, {cmd::kExit, -1},
      {cmd::kAbout, -1},              {cmd::kWindowMain, -1},
  };
  for (const auto& r : rows) EXPECT_EQ(OperationOf(r.id), r.op) << r.id;
  EXPECT_EQ(RetrievalKind(1), 1);
  // Inputs 2 and 3 swap and 4 becomes 0, so the number cannot simply be passed through.
  EXPECT_EQ(RetrievalKind(2), 3);
  EXPECT_EQ(RetrievalKind(3), 2);
  EXPECT_EQ(RetrievalKind(4), 0);

  // The set drops repeated ids while the counter does not, so the two sizes agree only if no id
  // occurs twice.
  std::set<int> ids;
  size_t items = 0;
  // Entries with an id of 0 or below are skipped, so they may repeat without upsetting the
  // comparison.
  for (const Menu& m : MenuBar())
    for (const MenuItem& item : m.items)
      if (item.id > 0) {
        ids.insert(item.id);
        ++items;
      }
  // The port items come from their own function and join the same set, so a port id that matches a
  // menu command's id is caught too.
  for (const MenuItem& item : ComPortItems()) {
    ids.insert(item.id);
    ++items;
  }
  EXPECT_EQ(ids.size(), items);
  // The total covers menu commands and port items together, so adding or removing either means
  // changing this number.
  EXPECT_EQ(items, 35u);
  EXPECT_EQ(MenuBar().size(), 8u);
}

}  // namespace rules_test
