// Real readers for produced files: ffprobe and sox, run without a shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct CommandResult {
    int status = -1;  // exit status, -1 when it could not run
    std::string out;  // standard output
};

// Runs argv[0] (looked up on PATH) with the arguments; captures standard output.
CommandResult Run(const std::vector<std::string>& argv);

struct WavInfo {
    std::string codec;  // ffprobe's codec_name
    int sampleRate = 0;
    int channels = 0;
    double duration = 0;  // seconds, from sox --i -D
};

// Both readers must open the file; nullopt when either refuses it.
std::optional<WavInfo> ProbeWav(const std::string& path);

// The file decoded by sox to 16-bit signed native samples (nullopt when sox fails).
std::optional<std::vector<int16_t>> DecodeWithSox(const std::string& path);

// A fresh folder under /tmp, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> ReadAll(const std::string& path);

}  // namespace testsupport
