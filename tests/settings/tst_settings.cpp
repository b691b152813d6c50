// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

#include <sys/stat.h>

#include "platform/scan.h"
#include "platform/textcodec.h"
#include "settings/settings.h"
#include "support/scriptedmessages.h"
#include "support/testfolder.h"

#include <filesystem>

namespace {
// Builds the text a fresh file must hold: each slot's key (which carries its colon, as
// "COM-PORT:255" below shows), its default and a line feed, in slot order.
std::string DefaultsFile() {
    std::string out;
    for (int i = 0; i < kSettingSlotCount; ++i)
        out += std::string(kSettingKeys[i]) + std::string(kSettingDefaults[i]) + "\n";
    return out;
}
// Counts line feeds, so a last line without one is not counted.
int CountLines(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}
}  // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void unreadableFileIsLeftAlone();
    void readers_data();
    void readers();
    void loadCases_data();
    void loadCases();
    void missingFileIsCreatedWithDefaults();
    void saveAfterLoadIsByteExact();
    void windowsEditionFileIsRead();
    void encodingIsDecidedPerLine_data();
    void encodingIsDecidedPerLine();
    void longLinesAreReadInPieces();
    void loadConStopsAndLeavesFileAlone();
    void saveConWritesAnyway();
    void saveFailureIsReported();
    void longValuesAreCutOnCharacterBoundary();
    void captureSizeAndRateAreBounded_data();
    void captureSizeAndRateAreBounded();
};

// A settings file that exists but can't be read (here a folder in its place) is neither replaced
// at start nor by the save at exit: the defaults are used, and the operator is told.
void TestSettings::unreadableFileIsLeftAlone() {
    SettingsFile settingsFile;
    TestFolder folder;
    ScriptedMessages messages;
    std::filesystem::create_directory(folder.File(kSettingsFileName));
    folder.Write(std::string(kSettingsFileName) + "/inside", "x");
    // The folder standing where the file should be makes the load fall back to defaults and report
    // Created, although nothing was written.
    QCOMPARE(settingsFile.Load(folder.Path()), SettingsLoadResult::Created);
    QCOMPARE(messages.Count(), std::size_t(1));
    // The save must fail rather than remove the folder, and the file inside must keep its content.
    QVERIFY(!settingsFile.Save(folder.Path()));
    QVERIFY(std::filesystem::is_directory(folder.File(kSettingsFileName)));
    QCOMPARE(folder.Read(std::string(kSettingsFileName) + "/inside"), std::string("x"));
}

// A missing or unreadable number reads as -1. Two commas reject both numbers, text after the first
// number is ignored ("12abc" gives 12), and a leading blank and a sign are accepted.
void TestSettings::readers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::newRow("pair") << "640,480" << 640 << 480;
    QTest::newRow("single") << "255" << 255 << -1;
    QTest::newRow("two commas") << "0,0,0" << -1 << -1;
    QTest::newRow("empty") << "" << -1 << -1;
    QTest::newRow("not a number") << "abc" << -1 << -1;
    QTest::newRow("second not a number") << "640,x" << 640 << -1;
    QTest::newRow("leading blank and sign") << " -5,+7" << -5 << 7;
    QTest::newRow("trailing text") << "12abc" << 12 << -1;
}

void TestSettings::readers() {
    QFETCH(QString, text);
    QFETCH(int, first);
    QFETCH(int, second);
    QCOMPARE(FirstNumberOf(text.toStdString()), first);
    QCOMPARE(SecondNumberOf(text.toStdString()), second);
}

// Slots are plain indices here; the rows' keys show 1 is the capture size, 4 COM-PORT, 6 the
// sensor direction, 7 the camera number, 15 BackupFolder and 16 SaveFolder. The capture columns
// give the size the globals must hold after the load.
void TestSettings::loadCases_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("slot");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("captureW");
    QTest::addColumn<int>("captureH");
    QTest::newRow("only direction")
        << QByteArray("Sensor Direction (1-8):5\n") << 6 << "5" << 640 << 480;
    // Slots absent from the file come back as defaults, here 255 for COM-PORT.
    QTest::newRow("others default")
        << QByteArray("Sensor Direction (1-8):5\n") << 4 << "255" << 640 << 480;
    QTest::newRow("capture 1280,720")
        << QByteArray("(*)Video Capture size(x,y):1280,720\n") << 1 << "1280,720" << 1280 << 720;
    // A size that does not read as two numbers gives the default (the text is kept).
    QTest::newRow("capture 1280") << QByteArray("(*)Video Capture size(x,y):1280\n") << 1 << "1280"
                                  << 640 << 480;
    QTest::newRow("capture 1,2,3")
        << QByteArray("(*)Video Capture size(x,y):1,2,3\n") << 1 << "1,2,3" << 640 << 480;
    QTest::newRow("later line wins")
        << QByteArray("COM-PORT:3\nCOM-PORT:7\n") << 4 << "7" << 640 << 480;
    // The CR is stripped and an empty value is kept as empty, not replaced by the default.
    QTest::newRow("empty value") << QByteArray("BackupFolder:\r\n") << 15 << "" << 640 << 480;
    QTest::newRow("crlf stripped") << QByteArray("COM-PORT:12\r\n") << 4 << "12" << 640 << 480;
    QTest::newRow("no final line feed") << QByteArray("COM-PORT:12") << 4 << "12" << 640 << 480;
    QTest::newRow("unknown line ignored")
        << QByteArray("hello\nCamera Number:3\n") << 7 << "3" << 640 << 480;
    // The key must start the line: a key found later in a line whose first character differs
    // does not count.
    QTest::newRow("key not at start") << QByteArray("xCOM-PORT:9\n") << 4 << "255" << 640 << 480;
    QTest::newRow("utf8 path") << QByteArray("SaveFolder:/data/映像\n") << 16 << "/data/映像" << 640
                               << 480;
}

// g_settings and the capture globals are shared between rows, so each row relies on Load resetting
// the slots the file does not name.
void TestSettings::loadCases() {
    SettingsFile settingsFile;
    QFETCH(QByteArray, file);
    QFETCH(int, slot);
    QFETCH(QString, expected);
    QFETCH(int, captureW);
    QFETCH(int, captureH);
    TestFolder folder;
    ScriptedMessages messages;
    folder.Write(kSettingsFileName, file.toStdString());
    QCOMPARE(settingsFile.Load(folder.Path()), SettingsLoadResult::Loaded);
    QCOMPARE(QString::fromStdString(g_settings.Text(slot)), expected);
    QCOMPARE(g_captureWidth.load(), captureW);
    QCOMPARE(g_captureHeight.load(), captureH);
    // No row, not even one with an unknown line, may raise a message.
    QCOMPARE(messages.Count(), std::size_t{0});
}

void TestSettings::missingFileIsCreatedWithDefaults() {
    SettingsFile settingsFile;
    TestFolder folder;
    ScriptedMessages messages;
    // A non-default value set first shows that Load resets the slot instead of keeping what was
    // there.
    g_settings.SetText(kSlotComPort, "9");
    QCOMPARE(settingsFile.Load(folder.Path()), SettingsLoadResult::Created);
    QCOMPARE(g_settings.Text(kSlotComPort), std::string("255"));
    const std::string written = folder.Read(kSettingsFileName);
    QCOMPARE(written, DefaultsFile());
    // DefaultsFile writes one line per slot, so this also fixes kSettingSlotCount at 18.
    QCOMPARE(CountLines(written), 18);
    struct stat st {};
    QCOMPARE(::stat(folder.File(kSettingsFileName).c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, leaving only the permissions, which must be
    // owner read and write.
    QCOMPARE(st.st_mode & 0777, 0600u);
    QCOMPARE(messages.Count(), std::size_t{0});
}

void TestSettings::saveAfterLoadIsByteExact() {
    SettingsFile settingsFile;
    TestFolder folder;
    std::string file = DefaultsFile();
    // "COM-PORT:255" is 12 characters, so exactly the default value is replaced.
    file.replace(file.find("COM-PORT:255"), 12, "COM-PORT:4");
    // Replacing the 11-character key with the key plus a path puts the path right after the colon.
    file.replace(file.find("SaveFolder:"), 11, "SaveFolder:/srv/映像/保存");
    folder.Write(kSettingsFileName, file);
    QCOMPARE(settingsFile.Load(folder.Path()), SettingsLoadResult::Loaded);
    QVERIFY(settingsFile.Save(folder.Path()));
    // Load followed by Save must reproduce the file byte for byte, order and UTF-8 path included.
    QCOMPARE(folder.Read(kSettingsFileName), file);
}

void TestSettings::windowsEditionFileIsRead() {
    SettingsFile settingsFile;
    // "SaveFolder:D:\映像" in code page 932 with CR LF line ends.
    TestFolder folder;
    const std::string cp932 = "COM-PORT:3\r\nSaveFolder:D:\\\x89\x66\x91\x9c\r\n";
    // The bytes must fail UTF-8 validation, or the test would not exercise the non-UTF-8 reading.
    QVERIFY(!IsValidUtf8(cp932));
    folder.Write(kSettingsFileName, cp932);
    QCOMPARE(settingsFile.Load(folder.Path()), SettingsLoadResult::Loaded);
    QCOMPARE(g_settings.Text(kSlotComPort), std::string("3"));
    QCOMPARE(g_settings.Text(kSlotSaveFolder), std::string("D:\\映像"));
    // Saved back as UTF-8 with line feeds.
    QVERIFY(settingsFile.Save(folder.Path()));
    const std::string saved = folder.Read(kSettingsFileName);
    QVERIFY(saved.find("SaveFolder:D:\\映像\n") != std::string::npos);
    // No CR may remain anywhere once saved.
    QVERIFY(saved.find('\r') == std::string::npos);
}

// The first row has a stray byte in an ASCII line and the second has one inside Japanese text,
// which comes back as U+FFFD. In both, the original is kept aside. In the third row, one line in
// code page 932 among UTF-8 lines is converted with no copy kept.
void TestSettings::encodingIsDecidedPerLine_data() {
    QTest::addColumn<std::string>("file");
    QTest::addColumn<std::string>("saveFolder");
    QTest::addColumn<std::string>("backupFolder");
    QTest::addColumn<bool>("keptAside");
    const std::string utf8 = "SaveFolder:/srv/映像/保存\n";
    QTest::newRow("stray byte in another line")
        << utf8 + "IPcamera_Address:http://cam\xff/\nBackupFolder:/mnt/控え\n"
        << std::string("/srv/映像/保存") << std::string("/mnt/控え") << true;
    QTest::newRow("stray byte in a Japanese line")
        << utf8 + "BackupFolder:/mnt/控\xffえ\n"
        << std::string("/srv/映像/保存") << std::string("/mnt/控\uFFFDえ") << true;
    QTest::newRow("Windows edition line among UTF-8")
        << utf8 + "BackupFolder:D:\\\x89\x66\x91\x9c\r\n"
        << std::string("/srv/映像/保存") << std::string("D:\\映像") << false;
}

void TestSettings::encodingIsDecidedPerLine() {
    SettingsFile settingsFile;
    QFETCH(std::string, file);
    QFETCH(std::string, saveFolder);
    QFETCH(std::string, backupFolder);
    QFETCH(bool, keptAside);
    TestFolder folder;
    ScriptedMessages messages;
    folder.Write(kSettingsFileName, file);
    QCOMPARE(settingsFile.Load(folder.Path()), SettingsLoadResult::Loaded);
    QCOMPARE(g_settings.Text(kSlotSaveFolder), saveFolder);
    QCOMPARE(g_settings.Text(kSlotBackupFolder), backupFolder);
    QVERIFY(settingsFile.Save(folder.Path()));
    // Nothing decoded wrongly is written back: the UTF-8 lines stay as they were.
    QVERIFY(folder.Read(kSettingsFileName).find("SaveFolder:" + saveFolder + "\n") !=
            std::string::npos);
    // A kept-aside original is recognised by its name prefix.
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        if (entry.path().filename().string().rfind("Kiravo_config.ini.unreadable-", 0) == 0)
            copies.push_back(entry.path().string());
    }
    QCOMPARE(copies.size(), std::size_t(keptAside ? 1 : 0));
    QCOMPARE(messages.Count(), std::size_t(keptAside ? 1 : 0));
    if (keptAside) {
        // The copy must hold the original bytes unchanged, and the message must name where it
        // went.
        QCOMPARE(folder.Read(std::filesystem::path(copies[0]).filename().string()), file);
        QVERIFY(messages.Texts().front().find(copies[0]) != std::string::npos);
        struct stat st {};
        QCOMPARE(::stat(copies[0].c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);  // it may hold a camera password
    }
    // The global settings outlive the test, so later slots need the defaults back.
    g_settings.ResetToDefaults();
}

void TestSettings::longLinesAreReadInPieces() {
    SettingsFile settingsFile;
    TestFolder folder;
    // A 394-character piece ends inside the value; the rest of the line is a piece of its own
    // that here starts with a key and so sets that slot too.
    std::string line = "IPcamera_Address:" + std::string(394 - 17, 'a') + "COM-PORT:42\n";
    folder.Write(kSettingsFileName, line);
    QCOMPARE(settingsFile.Load(folder.Path()), SettingsLoadResult::Loaded);
    QCOMPARE(g_settings.Text(kSlotComPort), std::string("42"));
    QCOMPARE(g_settings.Text(kSlotIpCameraAddress), std::string(199, 'a'));
}

void TestSettings::loadConStopsAndLeavesFileAlone() {
    SettingsFile settingsFile;
    TestFolder folder;
    ScriptedMessages messages;
    const std::string file = "Sensor Direction (1-8):12\n";
    folder.Write(kSettingsFileName, file);
    // A sensor direction of 12 lies outside 1-8, so the load stops with Destroyed and leaves the
    // file as it was.
    QCOMPARE(settingsFile.Load(folder.Path()), SettingsLoadResult::Destroyed);
    QCOMPARE(messages.Count(), std::size_t{1});
    QCOMPARE(messages.Texts().front(),
             std::string("LoadCon Kiravo_config.ini is destroyed.\ndelete the Kiravo_config.ini "
                         "and run Kiravo2.exe."));
    QCOMPARE(messages.Messages().front().caption, std::string("Kiravo2"));
    QCOMPARE(folder.Read(kSettingsFileName), file);
}

void TestSettings::saveConWritesAnyway() {
    SettingsFile settingsFile;
    TestFolder folder;
    ScriptedMessages messages;
    g_settings.ResetToDefaults();
    // An empty direction makes the save warn but still write the file and return true.
    g_settings.SetText(kSlotSensorDirection, "");
    QVERIFY(settingsFile.Save(folder.Path()));
    QCOMPARE(messages.Count(), std::size_t{1});
    QVERIFY(messages.Texts().front().rfind("SaveCon Kiravo_config.ini is destroyed.", 0) == 0);
    QVERIFY(folder.Read(kSettingsFileName).find("Sensor Direction (1-8):\n") != std::string::npos);
    g_settings.ResetToDefaults();
}

void TestSettings::saveFailureIsReported() {
    SettingsFile settingsFile;
    TestFolder folder;
    ScriptedMessages messages;
    g_settings.ResetToDefaults();
    const auto missing = folder.Path() / "no-such-folder";
    // A missing folder makes the save fail, and the message carries the full path and the system's
    // error text.
    QVERIFY(!settingsFile.Save(missing));
    QCOMPARE(messages.Count(), std::size_t{1});
    const std::string text = messages.Texts().front();
    QVERIFY(text.find((missing / kSettingsFileName).string()) != std::string::npos);
    QVERIFY(text.find("No such file") != std::string::npos);
}

void TestSettings::longValuesAreCutOnCharacterBoundary() {
    g_settings.ResetToDefaults();
    // 66 three-byte characters plus "ab" = 200 bytes: the cut keeps 199 bytes at most and never
    // splits a character.
    std::string value;
    for (int i = 0; i < 66; ++i)
        value += "映";
    value += "ab";
    g_settings.SetText(kSlotSaveFolder, value);
    const std::string stored = g_settings.Text(kSlotSaveFolder);
    // 200 bytes are cut to 199, which keeps the 66 characters and "a".
    QCOMPARE(stored.size(), std::size_t{199});
    QVERIFY(IsValidUtf8(stored));
    g_settings.SetText(kSlotSaveFolder, std::string(67, 'x') +
                                            "映映映映映映映映映映映映映映映映映映"
                                            "映映映映映映映映映映映映映映映映映映映"
                                            "映映映映映映映映映映映");
    // Only the bound and valid UTF-8 are checked, so this holds wherever the cut falls.
    QVERIFY(g_settings.Text(kSlotSaveFolder).size() <= 199);
    QVERIFY(IsValidUtf8(g_settings.Text(kSlotSaveFolder)));
    // The long font key plus a long value is cut before the line feed, so lines never merge.
    g_settings.SetText(kSlotListFont, std::string(199, '9'));
    const std::string saved = SerializeSettings();
    QCOMPARE(CountLines(saved), 18);
    g_settings.ResetToDefaults();
}

// The rows bound width to 16..7680, height to 16..4320 and rate to 1..240. A rejected size falls
// back to 640,480 with a warning, and a rejected rate falls back to 30.
void TestSettings::captureSizeAndRateAreBounded_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("fps");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("sizeWarned");
    QTest::newRow("defaults") << QString("640,480") << QString("30") << 640 << 480 << 30 << false;
    QTest::newRow("8K at 240") << QString("7680,4320") << QString("240") << 7680 << 4320 << 240
                               << false;
    QTest::newRow("smallest at 1") << QString("16,16") << QString("1") << 16 << 16 << 1 << false;
    QTest::newRow("oversized, rate too high")
        << QString("99999,99999") << QString("100000") << 640 << 480 << 30 << true;
    QTest::newRow("one side too wide")
        << QString("7681,480") << QString("30") << 640 << 480 << 30 << true;
    QTest::newRow("one side too tall")
        << QString("640,4321") << QString("30") << 640 << 480 << 30 << true;
    QTest::newRow("too small, rate 0")
        << QString("15,480") << QString("0") << 640 << 480 << 30 << true;
    QTest::newRow("negative, no rate")
        << QString("-640,480") << QString("fast") << 640 << 480 << 30 << true;
    QTest::newRow("one number, rate with text")
        << QString("1280") << QString("25fps") << 640 << 480 << 25 << true;
}

void TestSettings::captureSizeAndRateAreBounded() {
    QFETCH(QString, size);
    QFETCH(QString, fps);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, rate);
    QFETCH(bool, sizeWarned);
    g_settings.ResetToDefaults();
    g_settings.SetText(kSlotCaptureSize, size.toStdString());
    g_settings.SetText(kSlotCaptureFps, fps.toStdString());
    // UpdateCaptureSize returns false exactly when the size is rejected.
    QCOMPARE(UpdateCaptureSize(), !sizeWarned);
    QCOMPARE(g_captureWidth.load(), width);
    QCOMPARE(g_captureHeight.load(), height);
    QCOMPARE(CaptureFps(), rate);
    // The rate warning is expected whenever the text does not scan to the rate actually used.
    const bool rateWarned = ScanInt(fps.toStdString()).value_or(0) != rate;
    const QString warning = QString::fromStdString(CaptureSettingsWarning());
    QCOMPARE(warning.contains("(*)Video Capture size(x,y): \"" + size + "\""), sizeWarned);
    QCOMPARE(warning.contains("(*)Video Capture FPS: \"" + fps + "\""), rateWarned);
    QCOMPARE(warning.isEmpty(), !sizeWarned && !rateWarned);
    if (sizeWarned)
        QVERIFY2(warning.contains("640,480 is used"), qPrintable(warning));
    g_settings.ResetToDefaults();
    // Running UpdateCaptureSize again puts g_captureWidth and g_captureHeight back to the defaults
    // for later tests.
    UpdateCaptureSize();
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
