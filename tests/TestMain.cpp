#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

// Tests run headless unless the caller chose a display platform (the X11 tests do).
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
