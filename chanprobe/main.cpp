// chanprobe: tunes a DVB-T frontend, captures one NIT section and prints its
// logical channel numbers.
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "tuner.h"

int main(int argc, char *argv[])
{
    if (argc < 5) {
        dbgLog(0, "Usage: %s <freq> <bandwidth> <adapter> <frontend> [--debug]\n", argv[0]);
        return 0;
    }
    if (argc == 6 && std::strcmp(argv[5], "--debug") == 0) {
        fDbg = open_debug_log(debug_log_path);
        if (fDbg == nullptr)
            dbgLog(0, "**ERROR**, %s, Unable to create/open debug file %s\n", "main",
                   debug_log_path);
    }

    const int frontend_fd = open_fe(std::atoi(argv[3]), std::atoi(argv[4]));
    if (frontend_fd == -1)
        return 0;

    sintonize(frontend_fd, static_cast<int>(std::atol(argv[1])), std::atoi(argv[2]));
    close_fe(frontend_fd);

    if (fDbg != nullptr)
        return std::fclose(fDbg);
    return 0;
}
