// Tests of drive detection against a fake cdrecord and root gate that print canned output.
#include "burn/WriterDetection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "burn/CdrecordInterface.h"
#include "config/Config.h"
#include "config/ConfigError.h"
#include "lang/Exception.h"
#include "lang/Log.h"
#include "support/CaughtConfigError.h"
#include "support/ToolSandbox.h"

namespace {

// The drives of a small machine, in cdrecord's scan format: two identical writers,
// a CD-ROM, a DVD-RW writer and a disk that is no CD drive.
const char* const kScan =
    "scsibus0:\n"
    "\t0,0,0\t  0) 'PLEXTOR ' 'CD-R   PX-W1210A' '1.10' Removable CD-ROM\n"
    "\t0,1,0\t  1) 'PLEXTOR ' 'CD-R   PX-W1210A' '1.10' Removable CD-ROM\n"
    "\t0,2,0\t  2) 'LITE-ON ' 'CD-ROM LTN486S  ' 'YS0N' Removable CD-ROM\n"
    "\t0,3,0\t  3) 'PIONEER ' 'DVD-RW  DVR-107D' '1.20' Removable CD-ROM\n"
    "\t0,4,0\t  4) *\n"
    "\t0,5,0\t  5) 'IBM     ' 'DDYS-T36950N    ' 'S96H' Disk\n";

// Runs the detection against two shell scripts that stand in for cdrecord and the root gate. The
// scripts print text files from box, so a test chooses what the tools say by writing scan.txt,
// inq.txt or version.txt, and what they return by writing the matching .rc file. The files are
// read when a tool runs, not when the configuration is built, so one test can change them between
// two calls on the same configuration.
class WriterDetectionTest : public ::testing::Test {
 protected:
  // The scan files start out empty so that cat finds them in tests that set only one of them. The
  // script branches on the whole argument string: a call it does not know ends with 3, and a
  // missing .rc file counts as 0.
  void SetUp() override {
    box.file("scan.txt", "");
    box.file("atapi.txt", "");
    box.file("ide.txt", "");
    cdrecord = box.script("cdrecord",
                          "D=" + box.dir +
                              "\n"
                              "case \"$*\" in\n"
                              "  -version) cat $D/version.txt; exit $(cat $D/version.rc 2>/dev/null || echo 0);;\n"
                              "  -scanbus) cat $D/scan.txt; exit $(cat $D/scan.rc 2>/dev/null || echo 0);;\n"
                              "  'dev=ATAPI -scanbus') cat $D/atapi.txt;;\n"
                              "  *' -inq') cat $D/inq.txt; exit $(cat $D/inq.rc 2>/dev/null || echo 0);;\n"
                              "  *) exit 3;;\n"
                              "esac");
    // Called with anything but -listIDEDevices the bracket test fails, so the script prints
    // nothing and ends with an error.
    rootGate = box.script("TRVrootGate", "[ \"$1\" = -listIDEDevices ] && cat " + box.dir + "/ide.txt");
  }
  // The log outlives a single test, so the level that makeConfig raises is put back here.
  void TearDown() override { theLog().setLevel(1); }

  // The extra lines follow the two tool paths in the configuration file, each ending in a line
  // feed of its own. Detection has not run yet when this returns, so a test can still change the
  // canned files first.
  std::unique_ptr<Config> makeConfig(const std::string& lines = "") {
    auto config = box.config("cdrecordInternalPath = " + cdrecord + "\nrootGatePath = " + rootGate + "\n" + lines);
    theLog().setLevel(5);  // a new configuration hands the log its own level
    return config;
  }

  // Looks the value up by the item's full name, such as "device.PLEXTORCD-RPX-W1210A-2.CD-R",
  // which checks the items detection created and not the copy of the speeds in the writer table.
  static int speed(const Config& config, const std::string& item) {
    return config.getActiveInt(ConfigKey::named(item.c_str()));
  }

  // Tests that need a second configuration make another sandbox for it but keep passing the
  // scripts of this one, so the canned output must still be written here.
  ToolSandbox box;
  std::string cdrecord;
  std::string rootGate;
};

// Follows one scan through the whole result: which lines become drives, how their keys are built,
// how the table is sorted and which speeds and media each drive ends up with.
TEST_F(WriterDetectionTest, ScanFillsSortsAndCreatesTheItems) {
  // The configured CD-R speed of 16 names the PIONEER by the key that detection will build for it:
  // vendor and model without their blanks, then a number that tells equal models apart.
  box.file("scan.txt", kScan);
  auto config = makeConfig("device.PIONEERDVD-RWDVR-107D-1.CD-R = 16\n");
  WriterDetection::detectWriters(*config);

  // Six addresses are scanned, but the empty slot marked with an asterisk and the IBM disk do not
  // count. The check is fatal because the entries are read by index below.
  ASSERT_EQ(config->writers().count.load(), 4);
  const WriterTable& w = config->writers();
  // Read-only drives first, then writers by descending CD-R speed.
  EXPECT_EQ(w[0].deviceKey, "device.LITE-ONCD-ROMLTN486S-1");
  // Third of the writers in the scan, the PIONEER moves ahead because its configured 16 beats the
  // 8 of the two PLEXTORs. Without that line in the configuration it would not stand here, as the
  // inquiry test shows.
  EXPECT_EQ(w[1].deviceKey, "device.PIONEERDVD-RWDVR-107D-1");
  // The two PLEXTORs differ only in their address, so the number at the end of the key is what
  // keeps their items apart: 1 for 0,0,0 and 2 for 0,1,0.
  EXPECT_EQ(w[2].deviceKey, "device.PLEXTORCD-RPX-W1210A-1");
  EXPECT_EQ(w[3].deviceKey, "device.PLEXTORCD-RPX-W1210A-2");
  EXPECT_EQ(w[2].dev, "0,0,0");
  EXPECT_EQ(w[3].dev, "0,1,0");
  // The description keeps the blanks inside the model and loses the padding behind the vendor,
  // whereas the key loses both.
  EXPECT_EQ(w[2].description, "PLEXTOR CD-R   PX-W1210A");

  // A CD-ROM gets only its reading speed.
  EXPECT_EQ(speed(*config, "device.LITE-ONCD-ROMLTN486S-1.CD"), 16);
  EXPECT_EQ(speed(*config, "device.LITE-ONCD-ROMLTN486S-1.CD-R"), 0);
  EXPECT_EQ(speed(*config, "device.LITE-ONCD-ROMLTN486S-1.CD-RW"), 0);
  // With its three kinds of writing speed at zero, the drive has no medium to list and the text
  // becomes a dash.
  EXPECT_EQ(w[0].mediaText, "-");
  EXPECT_EQ(speed(*config, "device.PLEXTORCD-RPX-W1210A-2.CD-R"), 8);
  EXPECT_EQ(speed(*config, "device.PLEXTORCD-RPX-W1210A-2.CD-RW"), 4);
  EXPECT_EQ(speed(*config, "device.PLEXTORCD-RPX-W1210A-2.DVD-R"), 0);
  // A medium is listed when its speed is above zero: CD-R at 8 and CD-RW at 4 are named, DVD-R at
  // 0 is not.
  EXPECT_EQ(w[3].mediaText, "CD-R, CD-RW");
  // The configuration file's value wins over the default.
  EXPECT_EQ(w[1].speeds[WriterEntry::kCDR], 16);
  // The model text says DVD-RW, which brings speeds for the minus formats; the plus formats stay
  // at zero and so are absent from the media text below.
  EXPECT_EQ(speed(*config, "device.PIONEERDVD-RWDVR-107D-1.DVD-RW"), 2);
  EXPECT_EQ(speed(*config, "device.PIONEERDVD-RWDVR-107D-1.DVD+R"), 0);
  EXPECT_EQ(speed(*config, "device.PIONEERDVD-RWDVR-107D-1.DVD"), 0);
  EXPECT_EQ(w[1].mediaText, "CD-R, CD-RW, DVD-R, DVD-RW");

  EXPECT_TRUE(config->writers().cdReaderPresent.load());
  // Both the CD-ROM's reading speed and the PIONEER's configured CD-R speed are 16 here, so this
  // value alone does not tell which of them set the maximum.
  EXPECT_EQ(config->writers().maxSpeed.load(), 16);
  // The image files are numbered from 0 by the place in the sorted table, not by the scan: the
  // PIONEER, scanned fourth, gets cdimage1.iso.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(w[i].imageFile, box.dir + "/spool/cdimage" + std::to_string(i) + ".iso");
    EXPECT_FALSE(w[i].writerRawDevice.empty());
  }
  // Only DVD formats appear in this list, although three of the four drives write CD-R as well.
  EXPECT_EQ(WriterDetection::getSupportedMedia(*config), "DVD-R DVD-RW");
  EXPECT_NE(ToolSandbox::logText().find("writers = 4"), std::string::npos);
}

// One drive of each DVD family is on the bus: the PHILIPS brings the plus formats and the PIONEER
// the minus formats, so the combined list shows that the drives' media are merged.
TEST_F(WriterDetectionTest, DvdItemsOnlyWithDvdSupport) {
  box.file("scan.txt",
           "\t1,0,0\t100) 'PHILIPS ' 'DVD+RW SDVD8441 ' '1.00' Removable CD-ROM\n"
           "\t1,1,0\t101) 'PIONEER ' 'DVD-RW  DVR-107D' '1.20' Removable CD-ROM\n");
  {
    auto config = makeConfig();
    WriterDetection::detectWriters(*config);
    EXPECT_EQ(WriterDetection::getSupportedMedia(*config), "DVD+R DVD+RW DVD-R DVD-RW");
  }
  {
    // The same two drives are scanned again, but with a configuration file that turns DVD support
    // off.
    ToolSandbox other;
    auto config = other.config("cdrecordInternalPath = " + cdrecord + "\nrootGatePath = " + rootGate +
                               "\nDVDSupport = off\n");
    WriterDetection::detectWriters(*config);
    EXPECT_EQ(WriterDetection::getSupportedMedia(*config), "");
    // Turning DVD support off takes away the DVD speed of the drive but not its CD-RW speed, so a
    // DVD writer still serves as a CD writer.
    EXPECT_EQ(speed(*config, "device.PHILIPSDVD+RWSDVD8441-1.DVD+RW"), 0);
    EXPECT_EQ(speed(*config, "device.PHILIPSDVD+RWSDVD8441-1.CD-RW"), 4);
  }
}

// Separates a scan that worked but found nothing from a scan that failed. Both throw a
// ConfigError, and only the first kind points the user to the page about missing writers.
TEST_F(WriterDetectionTest, ScanFailures) {
  auto config = makeConfig();
  // The tool succeeds here and even names a bus, but its one address is empty. The count of zero
  // is logged before the error ends the detection.
  box.file("scan.txt", "scsibus0:\n\t0,0,0\t  0) *\n");
  CaughtConfigError none = catchConfigError([&] { WriterDetection::detectWriters(*config); });
  EXPECT_EQ(none.text, "Cannot autodetect a writer.");
  EXPECT_EQ(none.help, "/config/error/noWriter.html");
  EXPECT_NE(ToolSandbox::logText().find("writers = 0"), std::string::npos);

  // A machine without any drive: wodim finds no SCSI device and ends with 255.
  box.file("scan.txt", "wodim: No such file or directory. \nCannot open SCSI driver!\n");
  // Although 255 is a failure status, together with this output it must give the same error as an
  // empty bus, since a machine without drives is not a broken cdrecord.
  box.file("scan.rc", "255");
  EXPECT_EQ(catchConfigError([&] { WriterDetection::detectWriters(*config); }).text, "Cannot autodetect a writer.");

  // The output lists usable drives this time, yet the status 1 alone makes the scan fail. The
  // message names plain cdrecord instead of the configured path.
  box.file("scan.txt", kScan);
  box.file("scan.rc", "1");
  EXPECT_EQ(catchConfigError([&] { WriterDetection::detectWriters(*config); }).text,
            "Error running \"cdrecord -scanbus\"");
}

// A second scan asks cdrecord for ATAPI drives. The PLEXTOR turns up in both scans and must stay a
// single entry, while two equal drives within one scan are kept as two, as the first test shows.
TEST_F(WriterDetectionTest, AtapiScanAddsOnlyNewDrivesAndTakesTheIdePaths) {
  box.file("scan.txt", "\t0,0,0\t  0) 'PLEXTOR ' 'CD-R   PX-W1210A' '1.10' Removable CD-ROM\n");
  // Of the three IDE devices, hda is a disk and hdd is bound to ide-scsi, which presents its drive
  // as a SCSI one. That leaves hdc, on the ide-cd driver, as the device for the new drive.
  box.file("ide.txt", "/dev/hda disk ide-disk\n/dev/hdc cdrom ide-cd\n/dev/hdd cdrom ide-scsi\n");
  box.file("atapi.txt",
           "\tATAPI:0,0,0\t  0) 'PLEXTOR ' 'CD-R   PX-W1210A' '1.10' Removable CD-ROM\n"
           "\t1,0,0\t100) 'LITE-ON ' 'LTR-48246S      ' 'SS0B' Removable CD-ROM\n");
  {
    auto config = makeConfig();
    WriterDetection::detectWriters(*config);
    ASSERT_EQ(config->writers().count.load(), 2);
    EXPECT_EQ(config->writers()[0].deviceKey, "device.PLEXTORCD-RPX-W1210A-1");
    EXPECT_EQ(config->writers()[0].dev, "0,0,0");
    EXPECT_EQ(config->writers()[1].deviceKey, "device.LITE-ONLTR-48246S-1");
    // The scan line for this drive gives the bare address 1,0,0. The prefix is added to it,
    // because without one the address would mean a drive on the SCSI bus.
    EXPECT_EQ(config->writers()[1].dev, "ATAPI:1,0,0");
  }
  {
    // With raw device support on, the same scan leads to the device path from the root gate's list
    // instead of the ATAPI address.
    ToolSandbox other;
    auto config = other.config("cdrecordInternalPath = " + cdrecord + "\nrootGatePath = " + rootGate +
                               "\nATAPIRawDeviceSupport = on\n");
    WriterDetection::detectWriters(*config);
    ASSERT_EQ(config->writers().count.load(), 2);
    EXPECT_EQ(config->writers()[1].dev, "/dev/hdc");
    EXPECT_EQ(config->writers()[1].writerRawDevice, "/dev/hdc");
  }
}

// The table has a fixed size. Three drives beyond it are scanned, and they must be dropped without
// an error and without writing past the end.
TEST_F(WriterDetectionTest, MoreDrivesThanTheTableHoldsAreSkipped) {
  std::string scan;
  for (int i = 0; i < WriterTable::kMaxWriters + 3; ++i) {
    scan += "\t0," + std::to_string(i) + ",0\t  0) 'PLEXTOR ' 'CD-R   PX-W1210A' '1.10' Removable CD-ROM\n";
  }
  box.file("scan.txt", scan);
  auto config = makeConfig();
  WriterDetection::detectWriters(*config);
  EXPECT_EQ(config->writers().count.load(), WriterTable::kMaxWriters);
  // Keys count from 1 and indices from 0, so the last of 20 places holds the key ending in -20.
  // The numbers 20 and 21 are written out here and have to follow if kMaxWriters changes.
  EXPECT_EQ(config->writers()[WriterTable::kMaxWriters - 1].deviceKey, "device.PLEXTORCD-RPX-W1210A-20");
  // A drive that finds no place in the table must not leave items behind in the configuration
  // either.
  EXPECT_EQ(config->findItem("device.PLEXTORCD-RPX-W1210A-21.CD"), nullptr);
}

// The last argument stands in for the root directory while the tree is searched; the paths that
// come back do not contain it.
TEST_F(WriterDetectionTest, RawDeviceLookup) {
  ToolSandbox root;
  root.file("proc/ide/hda/media", "disk\n");
  root.file("proc/ide/hdc/media", "cdrom\n");
  root.file("proc/ide/hdd/media", "cdrom\n");
  // The index counts CD drives, not IDE devices: hda reports a disk and is passed over, so 0 means
  // hdc and 1 means hdd.
  EXPECT_EQ(WriterDetection::rawDevice(0, "ATAPI", root.dir), "/dev/hdc");
  EXPECT_EQ(WriterDetection::rawDevice(1, "ATAPI", root.dir), "/dev/hdd");
  // Nothing to map: the SCSI name all the same.
  EXPECT_EQ(WriterDetection::rawDevice(2, "ATAPI", root.dir), "/dev/scd2");
  EXPECT_EQ(WriterDetection::rawDevice(0, "", root.dir), "/dev/scd0");
  // The order of these steps matters. With only sr1 present the lookup answers sr1; once scd1
  // exists beside it, scd1 is preferred.
  root.file("dev/sr1", "");
  EXPECT_EQ(WriterDetection::rawDevice(1, "", root.dir), "/dev/sr1");
  root.file("dev/scd1", "");
  EXPECT_EQ(WriterDetection::rawDevice(1, "", root.dir), "/dev/scd1");
}

// The inquiry asks one drive for its identity by its index in the table and improves on the
// description that the scan left there.
TEST_F(WriterDetectionTest, InquiryReplacesTheDescription) {
  box.file("scan.txt", kScan);
  auto config = makeConfig();
  // No speed is configured here, so the table differs from the one in the first test: index 2 is
  // the drive at 0,0,0 and index 3 the PIONEER. The equal PLEXTOR at 0,1,0 therefore stands before
  // 0,0,0, which shows that drives of equal speed need not keep the order of the scan.
  WriterDetection::detectWriters(*config);
  box.file("inq.txt",
           "Device type    : Removable CD-ROM\n"
           "Vendor_info    : 'PLEXTOR '\n"
           "Identifikation : 'CD-R   PX-W1210A'\n"
           "Revision       : '1.10'\n"
           "Device seems to be: Generic mmc CD-RW.\n");
  WriterDetection::inquireWriter(*config, 2);
  // The three quoted values are joined by single blanks after their padding is cut. The revision
  // 1.10 is new, as the scan's description has only vendor and model.
  EXPECT_EQ(config->writers()[2].description, "PLEXTOR CD-R   PX-W1210A 1.10");

  // When the output has none of the expected fields but the tool succeeds, the description from
  // the scan stays as it was.
  box.file("inq.txt", "nothing useful\n");
  WriterDetection::inquireWriter(*config, 3);
  EXPECT_EQ(config->writers()[3].description, "PIONEER DVD-RW  DVR-107D");

  // A failed call throws even though a description is already at hand, and the message carries the
  // drive's address so that the user can repeat the command.
  box.file("inq.rc", "2");
  EXPECT_EQ(catchConfigError([&] { WriterDetection::inquireWriter(*config, 2); }).text,
            "Error running cdrecord dev=0,0,0 -inq");
}

// Checks which version output is accepted and what is remembered of it. The remembered text ends
// before the bracket with the platform, and a Wodim line counts more than the line before it.
TEST_F(WriterDetectionTest, CdrecordVersionCheck) {
  struct Case {
    const char* output;
    // The exit status as text, since it is written into version.rc and read back by the script.
    // The last case shows that a status of 1 is an error even when the version line itself is
    // fine.
    const char* rc;
    // More configuration for this case; the same ProDVD output is refused without
    // tryPatchedCdrecord and accepted with it.
    const char* lines;
    const char* error;  // nullptr: accepted
    const char* version;
  } cases[] = {
      {"Cdrecord-Clone 2.01 (x86_64-pc-linux-gnu) Copyright (C) 1995-2004 Joerg Schilling\n", "0", "", nullptr,
       "Cdrecord-Clone 2.01"},
      // Debian's wodim, whose first line only asks front ends to take it for cdrecord.
      {"Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd \nWodim 1.1.11\n"
       "Copyright (C) 2006 Cdrkit suite contributors\n", "0", "", nullptr, "Wodim 1.1.11"},
      {"Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd \n", "0", "", nullptr,
       "Cdrecord-yelling-line-to-tell-frontends-to-use-it-like-version 2.01.01a03-dvd"},
      {"Cdrecord-ProDVD-Clone 2.01\n", "0", "", "no original cdrecord", nullptr},
      {"Cdrecord-ProDVD-Clone 2.01\n", "0", "tryPatchedCdrecord = on\n", nullptr, "Cdrecord-ProDVD-Clone 2.01"},
      {"", "0", "", "Cannot run cdrecord", nullptr},
      {"cdrecord\n", "0", "", "Cannot get version of cdrecord", nullptr},
      {"Cdrecord-Clone 2.01\n", "1", "", "Error running \"cdrecord -version\"", nullptr},
  };
  for (const Case& c : cases) {
    // Each case gets a sandbox and configuration of its own, so neither its settings nor the
    // version recorded by an earlier case can carry over. The script still reads its output from
    // box.
    ToolSandbox other;
    box.file("version.txt", c.output);
    box.file("version.rc", c.rc);
    auto config = other.config("cdrecordInternalPath = " + cdrecord + "\n" + c.lines);
    CaughtConfigError caught = catchConfigError([&] { WriterDetection::checkCdrecordVersion(*config); });
    // In the accepted cases the helper must report that nothing was thrown; comparing its text
    // rather than a flag shows the unexpected message when a case fails.
    if (c.error == nullptr) {
      EXPECT_EQ(caught.text, "(nothing thrown)") << c.output;
      EXPECT_EQ(config->toolVersions().get("cdrecord"), c.version);
    } else {
      EXPECT_EQ(caught.text, c.error) << c.output;
    }
    if (caught.text == "no original cdrecord") {
      EXPECT_EQ(caught.help, "/config/error/noOriginalCdrecord.html");
    }
  }
}

// What the script prints is a version that the check above accepts, so the refusal cannot come
// from the output. The word resmgr is found in the script's path and its text instead.
TEST_F(WriterDetectionTest, CdrecordWithResmgrPatchIsRejected) {
  std::string patched = box.script("cdrecord-resmgr", "# linked against libresmgr\necho 'Cdrecord-Clone 2.01'");
  auto config = box.config("cdrecordInternalPath = " + patched + "\n");
  CaughtConfigError caught = catchConfigError([&] { WriterDetection::checkCdrecordVersion(*config); });
  EXPECT_EQ(caught.text, "cdrecord with resmgr patch");
  EXPECT_EQ(caught.help, "/config/error/resmgrPatch.html");
}

// Walks one file through the ways it can be started as root, changing either its mode or the
// server's identity between the checks. The steps build on each other and cannot be reordered.
TEST_F(WriterDetectionTest, RunAsRootTexts) {
  auto config = makeConfig();
  std::string configFile = config->file().path();
  std::string tool = box.file("tool", "#!/bin/sh\n", 0755);
  // Giving the file to root works only when the test itself runs as root, so the test stops here
  // otherwise. It comes before the chmod further down because a chown may clear the setuid bit.
  ASSERT_EQ(::chown(tool.c_str(), 0, 0), 0);

  EXPECT_EQ(catchConfigError([&] { WriterDetection::checkRunAsRoot(*config, "/no/such/tool"); }).text,
            "Cannot find /no/such/tool");
  EXPECT_EQ(catchConfigError([&] { WriterDetection::checkRunAsRoot(*config, tool.c_str()); }).text,
            "(nothing thrown)");  // the server runs as root

  // Only the configuration's idea of the server's identity changes; the test process stays root.
  // The file has mode 0755 here, so it would run with the server's own rights.
  config->uid = 999;
  config->gid = 995;
  config->group = "cdwriter";
  CaughtConfigError notSetuid = catchConfigError([&] { WriterDetection::checkRunAsRoot(*config, tool.c_str()); });
  EXPECT_EQ(notSetuid.text, "Cannot run " + tool + " as root.");
  // The first remedy makes the tool setuid root and limits it to the server's group, which is why
  // the group name from the configuration is in the command. The settings go to the configuration
  // file whose name ends in -root.
  EXPECT_EQ(notSetuid.help, "Try one of\n<ul>\n<li>run<br>[chown root.cdwriter " + tool + "<br>\nchmod 4750 " + tool +
                                "]</li>\n<li>set <b>user=root</b> in " + configFile +
                                "-root (not recommended)</li></ul>");

  // The setuid bit is there now, but 4750 lets only the owner and the group root start the file. A
  // server with group 995 is neither, so the advice changes from the file's mode to the server's
  // group.
  ASSERT_EQ(::chmod(tool.c_str(), 04750), 0);
  CaughtConfigError wrongGroup = catchConfigError([&] { WriterDetection::checkRunAsRoot(*config, tool.c_str()); });
  EXPECT_EQ(wrongGroup.text, "Cannot run " + tool + " as root.");
  EXPECT_EQ(wrongGroup.help, "Try one of\n<ul>\n<li>set <b>group=root</b> in " + configFile +
                                 "-root</li>\n<li>set <b>user=root</b> in " + configFile + "-root</li></ul>");

  // With group 0 the server matches the file's group, and the group's execute bit in 4750 is
  // enough.
  config->gid = 0;  // the file's group is the server's group
  EXPECT_EQ(catchConfigError([&] { WriterDetection::checkRunAsRoot(*config, tool.c_str()); }).text,
            "(nothing thrown)");
  // Back to the foreign group, so that this time the execute bit for others in 4755 has to decide.
  config->gid = 995;
  ASSERT_EQ(::chmod(tool.c_str(), 04755), 0);  // others may run it
  EXPECT_EQ(catchConfigError([&] { WriterDetection::checkRunAsRoot(*config, tool.c_str()); }).text,
            "(nothing thrown)");
}

}  // namespace

namespace {

// The speeds of "-prcap" as drives print them: one without a disc reports its CD
// figures, and a DVD speed only among its descriptors.
TEST(CapabilityLinesTest, SpeedsOfTheCapabilitiesPage) {
  // Each case is the output of one drive, and the three numbers are what must be known after its
  // last line. Values that no line supplies stay at 0.
  struct Case {
    std::vector<const char*> lines;
    int32_t cdRead, cdWrite, dvdWrite;
  } cases[] = {
      {{"  Maximum read  speed:  7056 kB/s (CD  40x, DVD  5x)", "  Maximum write speed:  8467 kB/s (CD  48x, DVD  6x)",
        "  Write speed # 0: 22160 kB/s CLV/PCAV (CD 125x, DVD 16x)", "  Write speed # 1:  8467 kB/s CLV/PCAV (CD  48x, DVD  6x)"},
       40, 48, 16},
      {{"  Maximum read  speed:  5645 kB/s (CD  32x, DVD  4x)", "  Maximum write speed:     0 kB/s (CD   0x, DVD  0x)"},
       32, 0, 0},
      {{"  Current write speed:  8467 kB/s (CD  48x, DVD  6x)", "  Does write CD-R media", "  Maximum write speed: garbage",
        "Write speed # 0: -5 kB/s (CD -1x, DVD -1x)"},
       0, 0, 0},
  };
  // One Speeds object takes the lines of a case in turn. In the first case the DVD speed starts at
  // 6x from the maximum, rises to 16x with descriptor 0 and is not lowered by the 6x of descriptor
  // 1, while the CD speed stays at 48 despite the descriptor's 125x. In the last case the current
  // speed, the garbage and the negative numbers must leave zeros.
  for (const Case& c : cases) {
    CdrecordInterface::Speeds speeds;
    for (const char* line : c.lines) CdrecordInterface::parseCapabilityLine(line, &speeds);
    EXPECT_EQ(speeds.cdRead, c.cdRead) << c.lines[0];
    EXPECT_EQ(speeds.cdWrite, c.cdWrite) << c.lines[0];
    EXPECT_EQ(speeds.dvdWrite, c.dvdWrite) << c.lines[0];
  }
}

}  // namespace
