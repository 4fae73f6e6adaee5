// Breaks the timer table on purpose; each mode must end the program through the fatal helper.
#include "util/utils.h"

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "alloc11") == 0) {
        for (int i = 0; i < 11; ++i)
            Utils::tmrAlloc();
    } else if (std::strcmp(mode, "start_free") == 0) {
        Utils::tmrStartMs(3, 100);
    } else if (std::strcmp(mode, "expired_free") == 0) {
        const int16_t slot = Utils::tmrAlloc();
        Utils::tmrFree(slot);
        Utils::tmrExpired(slot);
    }
    std::puts("the table was misused and the program went on");
    return 0;
}
