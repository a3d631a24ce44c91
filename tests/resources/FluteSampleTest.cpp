/*
 * Checks the flute recording at VORL_FLUTE_WAV for format, level and pitch. The sox and soxi
 * commands do the reading, so both must be installed: commandOutput collects what they print,
 * trimmed prepares it for text comparison, and decodedBySox turns it into float samples. The level
 * and pitch tests then measure the span from 5 s to 15 s in short stretches, so that one bad spot
 * is not averaged away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
constexpr std::uintmax_t fluteFrames = 1'423'755;
// Header, then two channels of two bytes per frame: 44 + 1,423,755 * 4 = 5,695,064.
constexpr std::uintmax_t fluteBytes = 44 + fluteFrames * 2 * 2;
constexpr double sampleRate = 48000.0;

// Returns standard output byte for byte, zero bytes included, so it serves for raw samples as well
// as text. If the pipe cannot be opened the result is empty.
std::string commandOutput(const std::string& command)
{
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        std::size_t count = 0;
        while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, count);
        ::pclose(pipe);
    }
    return output;
}

std::string trimmed(std::string text)
{
    // For a text of blanks only, the search gives npos, and npos + 1 is 0, so everything is
    // erased.
    text.erase(text.find_last_not_of(" \r\n") + 1);
    return text;
}

// Both channels of the span as sox decodes them, interleaved 32-bit float.
std::vector<float> decodedBySox(const char* trim)
{
    const auto raw = commandOutput(std::string("sox '") + VORL_FLUTE_WAV + "' -t f32 - " + trim);
    // The division drops an incomplete float at the end, and the copy below takes only whole
    // samples.
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

double dbfs(double linear)
{
    // The floor keeps digital silence at -240 dB instead of minus infinity.
    return 20.0 * std::log10(std::max(linear, 1e-12));
}
} // namespace

TEST(FluteSample, IsSixteenBitStereoAt48kWithTheExactLength)
{
    ASSERT_TRUE(std::filesystem::exists(VORL_FLUTE_WAV));
    EXPECT_EQ(std::filesystem::file_size(VORL_FLUTE_WAV), fluteBytes);

    const auto soxi = [](const char* option)
    { return trimmed(commandOutput(std::string("soxi ") + option + " '" + VORL_FLUTE_WAV + "'")); };
    EXPECT_EQ(soxi("-c"), "2");
    EXPECT_EQ(soxi("-r"), "48000");
    EXPECT_EQ(soxi("-b"), "16");
    EXPECT_EQ(soxi("-s"), "1423755");
    EXPECT_EQ(soxi("-e"), "Signed Integer PCM");

    // The canonical 44-byte header: the samples start right after "data" and its size.
    std::ifstream file(VORL_FLUTE_WAV, std::ios::binary);
    char header[44] = {};
    file.read(header, sizeof header);
    EXPECT_EQ(std::string(header + 36, 4), "data");
    std::uint32_t dataBytes = 0;
    // WAV stores this size little-endian and it is copied as it stands, so the check expects a
    // little-endian machine.
    std::memcpy(&dataBytes, header + 40, 4);
    EXPECT_EQ(dataBytes, fluteFrames * 4);
}

TEST(FluteSample, SoundsThroughoutTheLoopWindowAndPeaksBelowMinusOneDbfs)
{
    const auto whole = decodedBySox("");
    ASSERT_EQ(whole.size(), fluteFrames * 2);
    float peak = 0.0f;
    for (const float sample : whole)
        peak = std::max(peak, std::abs(sample));
    // The peak must lie between about 0.25 and 0.89 of full scale.
    EXPECT_LT(dbfs(peak), -1.0);
    EXPECT_GT(dbfs(peak), -12.0);

    // Sample time 5 s to 15 s is what the first-run loop window plays: no 50 ms stretch of it may fall
    // silent.
    const auto window = decodedBySox("trim 5 =15");
    constexpr std::size_t stretchFrames = 2400;
    ASSERT_EQ(window.size(), static_cast<std::size_t>(10.0 * sampleRate) * 2);
    double quietest = 0.0;
    // start counts floats, not frames, hence the factor 2: each step is 4800 floats, which makes
    // 200 stretches of 2400 frames.
    for (std::size_t start = 0; start + stretchFrames * 2 <= window.size(); start += stretchFrames * 2)
    {
        // Each channel is measured alone, so a silent one cannot hide behind the other.
        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            double sum = 0.0;
            for (std::size_t frame = 0; frame < stretchFrames; ++frame)
                sum += std::pow(window[start + frame * 2 + channel], 2.0);
            const double level = dbfs(std::sqrt(sum / stretchFrames));
            // The first level measured replaces the initial 0.0; after that the lowest is kept.
            quietest = start == 0 && channel == 0 ? level : std::min(quietest, level);
        }
    }
    EXPECT_GT(quietest, -30.0);
}

TEST(FluteSample, IsAPitchedToneInTheFlutesRange)
{
    // Left channel, 100 ms stretches across the loop window: a clear period between 500 Hz and 1400 Hz.
    const auto window = decodedBySox("remix 1 trim 5 =15");
    constexpr std::size_t stretchFrames = 4800;
    constexpr std::size_t shortestLag = 34; // 1412 Hz
    constexpr std::size_t longestLag = 96;  // 500 Hz
    // One stretch is taken each second. The bound includes longestLag because the inner loop reads
    // that far past the stretch.
    for (std::size_t start = 0; start + stretchFrames + longestLag <= window.size(); start += 48000)
    {
        double bestCorrelation = -1.0;
        std::size_t bestLag = 0;
        for (std::size_t lag = shortestLag; lag <= longestLag; ++lag)
        {
            double product = 0.0;
            double energyA = 0.0;
            double energyB = 0.0;
            for (std::size_t i = start; i < start + stretchFrames; ++i)
            {
                product += window[i] * window[i + lag];
                energyA += window[i] * window[i];
                energyB += window[i + lag] * window[i + lag];
            }
            // Scaled by both energies, so loudness cancels out and an exact repeat gives 1. The
            // tiny term avoids dividing zero by zero in silence.
            const double correlation = product / std::sqrt(energyA * energyB + 1e-30);
            // Only a strictly better lag replaces the best, so the shorter one wins a tie.
            if (correlation > bestCorrelation)
            {
                bestCorrelation = correlation;
                bestLag = lag;
            }
        }
        SCOPED_TRACE(testing::Message()
                     << "at " << 5.0 + start / sampleRate << " s, " << sampleRate / bestLag << " Hz");
        EXPECT_GT(bestCorrelation, 0.8);
        // A best lag at either end of the range would mean the correlation may still be rising
        // outside it, so it does not count as a period found.
        EXPECT_GT(bestLag, shortestLag);
        EXPECT_LT(bestLag, longestLag);
    }
}
