// The main of the test programs that drive widgets: one QApplication for
// the whole run (TestEnvironment.cpp has already chosen the offscreen
// platform unless the environment says otherwise).

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
