// SPDX-License-Identifier: MIT
// Network name, namespace value and the LCN lines of a captured section.
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "debug_log_capture.h"
#include "nit_fixture.h"

namespace {

using NitReport = DebugLogTest;

// The low half is the frequency divided by 10^6, truncated toward zero, kept as 16 bits. For
// example, 474000000 gives 474 = 0x1DA, 999999 gives 0, and -474000000 gives -474, which wraps to
// 0xFE26. The upper half is always 0xEEEE.
TEST(NitHash, KeepsWholeMegahertzUnderTheFixedUpperHalf)
{
    struct hash_case {
        int freq;
        std::uint32_t hash;
    };
    for (const hash_case c : {hash_case{474000000, 0xEEEE01DA}, {858000000, 0xEEEE035A},
                              {191625000, 0xEEEE00BF}, {999999, 0xEEEE0000}, {0, 0xEEEE0000},
                              {-474000000, 0xEEEEFE26}, {2147483647, 0xEEEE0863}}) {
        SCOPED_TRACE(c.freq);
        EXPECT_EQ(get_hash(c.freq), c.hash);
    }
}

// Only the first network descriptor is examined, and it must carry tag 0x40. The name ends at a
// zero byte or at the descriptor's end. Line feeds and carriage returns are escaped as \n and \r,
// while every other byte, including a literal backslash, passes unchanged. Percent signs show that
// the name is never used as a format string.
TEST_F(NitReport, NamesTheNetworkFromTheFirstNetworkDescriptor)
{
    struct name_case {
        const char *what;
        bytes network_descriptors;
        const char *console;
        int result;
    };
    const name_case cases[] = {
        {"plain name", network_name("ABC Melbourne"), ", Prov: 'ABC Melbourne'", 0},
        {"percent sign", network_name("100% %s TV"), ", Prov: '100% %s TV'", 0},
        {"zero byte inside", network_name(std::string_view("ASTRA 1\0\x01", 9)), ", Prov: 'ASTRA 1'", 0},
        {"empty name", network_name(""), ", Prov: ''", 0},
        // A transmitted name must not end the progress line, nor add lines of
        // its own to the console or the log.
        {"line feeds", network_name("Evil\nroot2::0:0:root:/root:/bin/sh\n"),
         ", Prov: 'Evil\\nroot2::0:0:root:/root:/bin/sh\\n'", 0},
        {"carriage returns", network_name("\rA\r\nB"), ", Prov: '\\rA\\r\\nB'", 0},
        // The front end decodes the character tables: their bytes pass as broadcast.
        {"table selector and control codes", network_name("\x04LNET\x8a\x86\x87\t\x0b\x0c\\n"),
         ", Prov: '\x04LNET\x8a\x86\x87\t\x0b\x0c\\n'", 0},
        {"linkage first", concat({descriptor(0x4A, {0x01}), network_name("Late")}),
         ", Prov: UNKNOWN", 1},
    };
    // Each case gets a fresh section assembled from only the network descriptors and copied into a
    // zero-filled capture buffer.
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.what);
        const bytes buffer = capture(assemble({.network_descriptors = c.network_descriptors}));
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_netname(buffer), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.console);
    }
}

// Byte 0 is still table_id 0x40, which is '@', followed by 'A', 'B' and a zero byte, so the
// warning shows "@AB". The warning goes to the log only, and the console sees just ", Prov:
// UNKNOWN".
TEST_F(NitReport, WarnsInTheDebugLogWithTheSectionAsText)
{
    bytes buffer = capture(assemble({.network_descriptors = descriptor(0x4A, {0x01})}));
    buffer[1] = 'A'; // section bytes up to the first zero byte form the text
    buffer[2] = 'B';
    buffer[3] = 0x00;

    testing::internal::CaptureStderr();
    get_netname(buffer);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ", Prov: UNKNOWN");
    EXPECT_EQ(debug_log(), ", Prov: UNKNOWN**WARNING**, get_netname, provider name not available "
                           "(buffer mismatch): @AB\n");
}

// A buffer of 4096 'x' with no zero byte anywhere. The warning stops at the 1023-character message
// limit and gets no newline, so nothing but 'x' follows the prefix.
TEST_F(NitReport, WarningTextEndsAtTheBufferEndWithoutAZeroByte)
{
    bytes buffer(capture_buffer_size, 'x');
    get_netname(buffer);

    const std::string prefix =
        ", Prov: UNKNOWN**WARNING**, get_netname, provider name not available (buffer mismatch): ";
    const std::string log = debug_log();
    ASSERT_EQ(log.substr(0, prefix.size()), prefix);
    // The message is cut by the message buffer, 1023 characters.
    EXPECT_EQ(log.size(), std::strlen(", Prov: UNKNOWN") + 1023);
    EXPECT_EQ(log.find_first_not_of('x', prefix.size()), std::string::npos);
}

// 255 line feeds escape to 510 characters. With ", Prov: '" and the closing quote, the line is 520
// characters, which is still under the 1023-character limit, so both outputs hold it whole.
TEST_F(NitReport, NameOfLineBreaksOnlyFitsInFullIntoConsoleAndLog)
{
    const std::string breaks(255, '\n');
    const bytes buffer = capture(assemble({.network_descriptors = network_name(breaks)}));
    std::string shown;
    for (int i = 0; i < 255; ++i)
        shown += "\\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_netname(buffer), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ", Prov: '" + shown + "'");
    EXPECT_EQ(debug_log(), ", Prov: '" + shown + "'");
}

// The first ten bytes stand in for the header, so the name descriptor starts at offset 10, as it
// does in a real NIT. The span handed over ends three bytes into the name, and the 'm' bytes that
// follow in memory must not appear.
TEST_F(NitReport, NameLengthIsBoundedByTheBuffer)
{
    // The name claims 255 bytes; the section handed over holds three of them,
    // and the bytes after it must not be printed.
    bytes memory(12 + 255, 'm');
    memory[10] = 0x40;
    memory[11] = 0xFF;
    std::fill_n(memory.begin() + 12, 3, 'n');
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_netname(std::span(memory).first(12 + 3)), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ", Prov: 'nnn'");
}

// Two multiplexes carry three LCN entries. Each stdout line holds namespace:onid:tsid:sid:lcn:snr,
// with the lcn as five decimal digits and the SNR as eight. Both hashes print as eeee0000, so the
// frequency half of the hash does not appear in the line.
TEST_F(NitReport, PrintsOneLinePerEntryAndEndsTheProgressLineWithTheCount)
{
    const bytes section = assemble(
        {.network_descriptors = network_name("F"),
         .entries = {{0x0001, 0x20FA, lcn_descriptor({{0x0101, 1}, {0x0104, 1023}})},
                     {0x0430, 0x1012, lcn_descriptor({{0x0441, 90}})}}});
    const bytes buffer = capture(section);

    struct report_case {
        std::uint16_t snr;
        std::uint32_t hash;
        const char *out;
    };
    const report_case cases[] = {
        {0, get_hash(474000000),
         "eeee0000:20fa:0001:0101:00001:00000000\n"
         "eeee0000:20fa:0001:0104:01023:00000000\n"
         "eeee0000:1012:0430:0441:00090:00000000\n"},
        {65535, get_hash(858000000),
         "eeee0000:20fa:0001:0101:00001:00065535\n"
         "eeee0000:20fa:0001:0104:01023:00065535\n"
         "eeee0000:1012:0430:0441:00090:00065535\n"},
    };
    for (const report_case &c : cases) {
        SCOPED_TRACE(c.snr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // received is the exact section length, so the CRC sits at its end.
        EXPECT_EQ(parse_lcn(buffer, static_cast<unsigned>(section.size()), c.snr, c.hash), 3);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), ", Lcn: 3\n");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
}

// Each entry is also written to the log with its onid as NID and its LCN and SNR in decimal. The
// closing ", Lcn: 2\n" is level 0 output, so it lands in the log as well.
TEST_F(NitReport, DetailsEachEntryInTheDebugLog)
{
    const bytes section =
        assemble({.entries = {{0x0430, 0x1012, lcn_descriptor({{0x0441, 9}, {0x0442, 90}})}}});
    const bytes buffer = capture(section);

    testing::internal::CaptureStdout();
    parse_lcn(buffer, static_cast<unsigned>(section.size()), 227, 0xEEEE00BF);
    // Stdout is captured only to keep it off the test output, and its text is discarded.
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(debug_log(),
              "parse_lcn, namespace=eeee0000, NID=1012, TSID=0430, SID=0441, LCN=9, SNR=227\n"
              "parse_lcn, namespace=eeee0000, NID=1012, TSID=0430, SID=0442, LCN=90, SNR=227\n"
              ", Lcn: 2\n");
}

// The only transport descriptor has tag 0x43, which is not an LCN descriptor, so no stdout lines
// appear, yet the count line is still printed.
TEST_F(NitReport, SectionWithoutLcnsStillEndsWithTheCount)
{
    const bytes section = assemble({.network_descriptors = network_name("Mediaset"),
                                    .entries = {{0x1770, 0x0110, descriptor(0x43, bytes(11, 0))}}});
    const bytes buffer = capture(section);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_lcn(buffer, static_cast<unsigned>(section.size()), 1, 0xEEEE0000), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ", Lcn: 0\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
