// SPDX-License-Identifier: MIT
// Failure reports of the device wrappers, on descriptors that are not DVB devices.
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tuner.h"

namespace {

// Matches the "errno=N" tail of the wrappers' error lines, so the expectations compare numbers
// rather than message texts.
std::string errno_text(int error)
{
    return "errno=" + std::to_string(error);
}

// The errno a request fails with on fd, as this system reports it: a kernel
// says ENOTTY or EBADF, an emulator running a cross build may say otherwise.
int request_errno(int fd, unsigned long request)
{
    // A zeroed 256-byte argument gives the request real memory to use, so the errno comes from the
    // request itself and not from a bad pointer.
    std::array<unsigned char, 256> argument{};
    // Cleared so that a request that succeeds reports 0 and not a stale value.
    errno = 0;
    ioctl(fd, request, argument.data());
    return errno;
}

int null_request_errno(unsigned long request)
{
    const int fd = open("/dev/null", O_RDWR);
    const int error = request_errno(fd, request);
    close(fd);
    return error;
}

TEST(OpenFe, ReportsThePathItCouldNotOpen)
{
    testing::internal::CaptureStderr();
    // Adapter 97 is expected to be absent, so opening its frontend 3 fails with ENOENT and the
    // message names the exact path.
    EXPECT_EQ(open_fe(97, 3), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "**ERROR**, open_fe, Unable to open frontend /dev/dvb/adapter97/frontend3, " +
                  errno_text(ENOENT) + "\n");
}

TEST(GetInfo, QueryFailureIsMinusTwo)
{
    const int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    // /dev/null refuses the info query, and get_info reports that as -2.
    EXPECT_EQ(get_info(fd), -2);
    close(fd);
}

TEST(OpenDmx, WithoutDemuxTheFilterRequestFails)
{
    if (access("/dev/dvb/adapter0/demux0", F_OK) == 0)
        GTEST_SKIP() << "this machine has a demux device";
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_dmx(), -1);
    // The expected errno is taken on descriptor -1, which matches a filter request made on the
    // result of the failed open.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n**ERROR**, open_dmx, DMX_SET_FILTER, " +
                  errno_text(request_errno(-1, DMX_SET_FILTER)) + "\n");
}

TEST(PollDmx, AnyReadyEventCounts)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ASSERT_EQ(write(pipe_fds[1], "x", 1), 1);
    // One queued byte makes the read end ready.
    EXPECT_EQ(poll_dmx(pipe_fds[0]), 0);
    // A hang-up is no data at all, and still ends the wait as ready.
    char byte;
    ASSERT_EQ(read(pipe_fds[0], &byte, 1), 1);
    close(pipe_fds[1]);
    // The byte was read and the write end is closed, so the poll ends on the hang-up alone.
    EXPECT_EQ(poll_dmx(pipe_fds[0]), 0);
    close(pipe_fds[0]);
}

TEST(CloseDmx, ClosesTheDescriptorEvenWhenStoppingFails)
{
    const int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(close_dmx(fd), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n**ERROR**, close_dmx, demux_dmx=" + std::to_string(fd) + ", " +
                  errno_text(null_request_errno(DMX_STOP)) + "\n");
    // F_GETFD failing shows that close_dmx closed fd, even though stopping the demux failed and it
    // returned 1.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(Sintonize, ShowsTheTunedBandAndReportsARefusedTuning)
{
    struct band_case {
        int bandwidth;
        int shown;
    };
    const int fd = open("/dev/null", O_RDWR);
    ASSERT_GE(fd, 0);
    // Bandwidths 8, 7 and 6 are shown as given; any other value, 0 and negatives included, is
    // shown as 8.
    for (const band_case c : {band_case{8, 8}, {7, 7}, {6, 6}, {5, 8}, {0, 8}, {-7, 8}}) {
        SCOPED_TRACE(c.bandwidth);
        testing::internal::CaptureStderr();
        // /dev/null refuses FE_SET_FRONTEND, so every case prints the band first and then returns
        // -1.
        EXPECT_EQ(sintonize(fd, 474000000, c.bandwidth), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Freq: 474000000, Band: " + std::to_string(c.shown) +
                      "\n**ERROR**, sintonize, FE_SET_FRONTEND, " +
                      errno_text(null_request_errno(FE_SET_FRONTEND)) + "\n");
    }
    close(fd);
}

} // namespace
