#include "app.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "test_util.h"

TEST(PrintDrives, EmptyListPrintsTheRulesOnly) {
  CoutCapture out;
  App app{Options()};
  app.printDrives({});
  EXPECT_EQ(
      "created app\n"
      "------------DRIVES---------------\n"
      "---------------------------------\n",
      out.text());
}

TEST(PrintDrives, PrintsOneBlockPerRecord) {
  Drive fresh("/dev/sda");
  Drive full("/dev/sdaa");
#ifdef KELVARO_SPINUP
  full.setDriveSMARTData("Family", "Name", "SN1", "18446744073709551615", 7,
                         102880, 4169);
#else
  full.setDriveSMARTData("Family", "Name", "SN1", 18446744073709551615u, 7,
                         102880, 4169);
#endif
  CoutCapture out;
  App app{Options()};
  app.printDrives({fresh, full});
  EXPECT_EQ(forEdition("created app\n"
                       "------------DRIVES---------------\n"
                       "Path:          /dev/sda\n"
                       "ModelFamily:   \n"
                       "ModelName:     \n"
                       "Capacity:      0\n"
                       "Serial:        \n"
                       "PowerOnHours:  0\n"
                       "PowerCycle:   0\n"
                       "ErrorCount:    0\n"
                       "\n"
                       "Path:          /dev/sdaa\n"
                       "ModelFamily:   Family\n"
                       "ModelName:     Name\n"
                       "Capacity:      18446744073709551615\n"
                       "Serial:        SN1\n"
                       "PowerOnHours:  102880\n"
                       "PowerCycle:   4169\n"
                       "ErrorCount:    7\n"
                       "\n"
                       "---------------------------------\n"),
            out.text());
}
