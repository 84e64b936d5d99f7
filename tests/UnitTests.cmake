# The unit and widget tests, for both systems: tests/CMakeLists.txt builds them for Linux,
# tests/windows/CMakeLists.txt cross-builds them and runs them under Wine. POSIX marks the
# ones only POSIX systems run; WINE_ARGS are the arguments a binary gets under Wine.
qob_add_test(ArticleNumberTest CORE SOURCES unit/ArticleNumberTest.cpp LIBS article_rules)
qob_add_test(SettingsFileTest CORE SOURCES unit/SettingsFileTest.cpp
    LIBS common_core platform_fake)
qob_add_test(PosixSettingsFileTest CORE POSIX SOURCES unit/PosixSettingsFileTest.cpp
    LIBS common_core platform_fake)
qob_add_test(LogFileTest CORE SOURCES unit/LogFileTest.cpp LIBS common_core platform_fake)
qob_add_test(PosixLogFileTest CORE POSIX SOURCES unit/PosixLogFileTest.cpp
    LIBS common_core platform_fake)
qob_add_test(KeptLogModelTest CORE SOURCES unit/KeptLogModelTest.cpp LIBS common_core platform_fake)
qob_add_test(ReportOutboxModelTest CORE SOURCES unit/ReportOutboxModelTest.cpp
    LIBS report_outbox platform_fake)
qob_add_test(ReportLineTest CORE SOURCES unit/ReportLineTest.cpp LIBS common_core)
qob_add_test(WorkstationsTest CORE SOURCES unit/WorkstationsTest.cpp LIBS workstations)
qob_add_test(CommonCoreTest CORE SOURCES unit/CommonCoreTest.cpp LIBS common_core platform_fake)
qob_add_test(PlatformTest CORE SOURCES unit/PlatformTest.cpp LIBS platform_fake)
qob_add_test(PosixLogonStartTest CORE POSIX SOURCES unit/PosixLogonStartTest.cpp LIBS platform)
qob_add_test(SessionAtomsTest CORE POSIX SOURCES unit/SessionAtomsTest.cpp LIBS platform_atoms)
qob_add_test(LogViewTest SOURCES gui/LogViewTest.cpp LIBS common_widgets platform_fake)
# Windows keeps the logon start in the registry, which no test folder can refuse.
qob_add_test(CleanerWindowTest SOURCES gui/CleanerWindowTest.cpp LIBS qob_client platform_fake
    WINE_ARGS --gtest_filter=-CleanerWindowTest.ALogonStartThatCannotBeWrittenSaysSo)
qob_add_test(NumberEditTest SOURCES gui/NumberEditTest.cpp LIBS qob_client platform_fake)

# Tests that take TCP port 6000, each in a network of its own.
qob_add_test(ServerLinkTest OWN_NETWORK SOURCES gui/ServerLinkTest.cpp
    LIBS qob_client platform_fake)
qob_add_test(ReportLinkModelTest OWN_NETWORK SOURCES gui/ReportLinkModelTest.cpp
    LIBS qob_client workstations platform_fake)
# A file that is always full is Linux's /dev/full. Under Wine, of 200 connections made at
# once one is now and then closed before the server could accept it (its peer sees the
# close and gets no "OK"), so "every line answered" holds on Linux only.
qob_add_test(ReportServerTest OWN_NETWORK SOURCES gui/ReportServerTest.cpp
    LIBS qob_server platform_fake
    WINE_ARGS --gtest_filter=-ReportServerTest.ALineTheFileCannotTakeIsNotAnswered:ReportServerTest.ManyCleanersAtOnceLoseNoLine)
