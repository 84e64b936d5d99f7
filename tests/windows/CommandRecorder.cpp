// Stands in for a system command in the installers' tests (netsh under Wine does nothing
// and says nothing): appends the arguments it was started with, one line per start, to a
// file the test reads back.
#include <fstream>

int main(int argc, char** argv) {
    std::ofstream log("C:\\recorded-commands.txt", std::ios::app);
    for (int i = 1; i < argc; ++i) {
        log << (i > 1 ? " " : "") << argv[i];
    }
    log << '\n';
    return log ? 0 : 1;
}
