// SPDX-License-Identifier: MIT
// The DVB requests and records chanprobe hands to the kernel, checked against
// the kernel ABI of the CPU this binary is built for. The expected values are
// worked out here from each CPU's ioctl number layout and the ABI's record
// sizes, not from the header macros, so a header or compiler that disagrees
// with the kernel (wrong layout, padding, enum size) fails here.
#include <sys/ioctl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>

#include <cstddef>
#include <cstdint>
#include <ios>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

// An ioctl request number packs, from bit 0 up: nr (8 bits), type (8 bits),
// the argument's size, then the direction. The width of the size field and
// the direction codes differ between CPUs.
struct ioc_layout {
    unsigned size_bits;
    std::uint32_t dir_none;
    std::uint32_t dir_read;
    std::uint32_t dir_write;
};

#if defined(__mips__)
constexpr ioc_layout cpu_layout{.size_bits = 13, .dir_none = 1, .dir_read = 2, .dir_write = 4};
#elif defined(__x86_64__) || defined(__i386__) || defined(__arm__) || defined(__aarch64__)
constexpr ioc_layout cpu_layout{.size_bits = 14, .dir_none = 0, .dir_read = 2, .dir_write = 1};
#else
#error "ioctl number layout of this CPU is not known here"
#endif

constexpr std::uint32_t size_shift = 16;
constexpr std::uint32_t dir_shift = size_shift + cpu_layout.size_bits;
constexpr std::uint32_t dvb_type = 'o';

enum class ioc_dir { none, read, write };

constexpr std::uint32_t dir_code(ioc_dir dir)
{
    switch (dir) {
    case ioc_dir::read:
        return cpu_layout.dir_read;
    case ioc_dir::write:
        return cpu_layout.dir_write;
    case ioc_dir::none:
        break;
    }
    return cpu_layout.dir_none;
}

struct request_case {
    const char *name;
    unsigned long request;
    ioc_dir dir;
    std::uint32_t nr;
    std::uint32_t size;
};

void PrintTo(const request_case &c, std::ostream *os)
{
    *os << c.name;
}

// Sizes are those the kernel ABI fixes for the argument records: the same
// on every CPU Linux runs DVB on.
const request_case dvb_requests[] = {
    {"FE_GET_INFO", FE_GET_INFO, ioc_dir::read, 61, 168},
    {"FE_SET_FRONTEND", FE_SET_FRONTEND, ioc_dir::write, 76, 36},
    {"FE_READ_STATUS", FE_READ_STATUS, ioc_dir::read, 69, 4},
    {"FE_READ_SNR", FE_READ_SNR, ioc_dir::read, 72, 2},
    {"DMX_SET_FILTER", DMX_SET_FILTER, ioc_dir::write, 43, 60},
    {"DMX_START", DMX_START, ioc_dir::none, 41, 0},
    {"DMX_STOP", DMX_STOP, ioc_dir::none, 42, 0},
};

class DvbRequest : public testing::TestWithParam<request_case> {};

TEST_P(DvbRequest, EncodingMatchesKernelAbi)
{
    const request_case &c = GetParam();
    SCOPED_TRACE(testing::Message() << std::hex << "request 0x" << c.request);
    const unsigned long size_mask = (1UL << cpu_layout.size_bits) - 1;
    EXPECT_EQ(c.request & 0xff, c.nr);
    EXPECT_EQ((c.request >> 8) & 0xff, dvb_type);
    EXPECT_EQ((c.request >> size_shift) & size_mask, c.size);
    EXPECT_EQ(c.request >> dir_shift, dir_code(c.dir));
}

INSTANTIATE_TEST_SUITE_P(Dvb, DvbRequest, testing::ValuesIn(dvb_requests),
                         [](const testing::TestParamInfo<request_case> &param) {
                             return std::string(param.param.name);
                         });

TEST(DvbRecordLayout, FrontendParametersForOfdm)
{
    EXPECT_EQ(sizeof(dvb_frontend_parameters), 36u);
    EXPECT_EQ(offsetof(dvb_frontend_parameters, frequency), 0u);
    EXPECT_EQ(offsetof(dvb_frontend_parameters, inversion), 4u);
    EXPECT_EQ(offsetof(dvb_frontend_parameters, u), 8u);
    EXPECT_EQ(offsetof(dvb_frontend_parameters, u.ofdm.bandwidth), 8u);
    EXPECT_EQ(offsetof(dvb_frontend_parameters, u.ofdm.code_rate_HP), 12u);
    EXPECT_EQ(offsetof(dvb_frontend_parameters, u.ofdm.code_rate_LP), 16u);
    EXPECT_EQ(offsetof(dvb_frontend_parameters, u.ofdm.constellation), 20u);
    EXPECT_EQ(offsetof(dvb_frontend_parameters, u.ofdm.transmission_mode), 24u);
    EXPECT_EQ(offsetof(dvb_frontend_parameters, u.ofdm.guard_interval), 28u);
    EXPECT_EQ(offsetof(dvb_frontend_parameters, u.ofdm.hierarchy_information), 32u);
}

TEST(DvbRecordLayout, SectionFilterParameters)
{
    EXPECT_EQ(sizeof(dmx_sct_filter_params), 60u);
    EXPECT_EQ(offsetof(dmx_sct_filter_params, pid), 0u);
    EXPECT_EQ(offsetof(dmx_sct_filter_params, filter.filter), 2u);
    EXPECT_EQ(offsetof(dmx_sct_filter_params, filter.mask), 18u);
    EXPECT_EQ(offsetof(dmx_sct_filter_params, filter.mode), 34u);
    EXPECT_EQ(offsetof(dmx_sct_filter_params, timeout), 52u);
    EXPECT_EQ(offsetof(dmx_sct_filter_params, flags), 56u);
}

// get_info reads the frontend type out of this record.
TEST(DvbRecordLayout, FrontendInfoType)
{
    EXPECT_EQ(sizeof(dvb_frontend_info), 168u);
    EXPECT_EQ(offsetof(dvb_frontend_info, type), 128u);
}

} // namespace
