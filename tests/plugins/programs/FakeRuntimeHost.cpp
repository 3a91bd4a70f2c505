// Stands in for CorvantaPluginScan's runtime-host mode in the isolated-host client's tests. The
// "plugin" file it is asked to host says what to do, one key=value a line:
//   startDelayMs=<n>  wait before the state file says anything but "starting"
//   state=<status>    the status then written ("running", "fail", "starting"; default "running")
//   reason=<text>     the reason line with it
//   exit=<n>          end with this code right after writing the state ("none": keep running)
//   commandLog=<path> append every new command file (by seq) whole, then a line "--"
//   exitOnNote=<n>    end with code 0 when a noteOn for this note arrives
//   wavChunkMs=<n>    write the render WAV as JUCE's writer does (header with zero sizes first,
//                     the sizes at the end) in ten pieces, n ms apart
//   wavFramesDelta=<n> write this many frames more (or fewer) than the render asks for
//   pidFile=<path>    write this process's id there at the start (a test kills it mid-render)
// When the plugin path holds no behaviour (a real plugin bundle), the file named by the environment
// variable CORVANTA_FAKE_HOST_BEHAVIOUR is read instead.
// The render WAV is 16-bit stereo at the command's rate, a constant 0.25 on the left channel and
// the note number / 1000 on the right.

#include "FakeProgramSupport.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
void writeState (const std::string& path, const std::string& status, const std::string& reason)
{
    const auto temporary = path + ".part";
    {
        std::ofstream out (temporary, std::ios::binary);
        out << "status=" << status << "\r\n";
        if (! reason.empty())
            out << "reason=" << reason << "\r\n";
        out << "heartbeatMs=0";
    }
    std::rename (temporary.c_str(), path.c_str());
}

void put16 (std::ofstream& out, int v) { const uint16_t x = (uint16_t) v; out.write ((const char*) &x, 2); }
void put32 (std::ofstream& out, uint32_t v) { out.write ((const char*) &v, 4); }

void writeWav (const std::string& path, double rate, long frames, int note, int chunkMs)
{
    std::ofstream out (path, std::ios::binary);
    out.write ("RIFF", 4);
    put32 (out, 0);
    out.write ("WAVEfmt ", 8);
    put32 (out, 16);
    put16 (out, 1);
    put16 (out, 2);
    put32 (out, (uint32_t) rate);
    put32 (out, (uint32_t) rate * 4);
    put16 (out, 4);
    put16 (out, 16);
    out.write ("data", 4);
    put32 (out, 0);
    out.flush();

    const long pieces = chunkMs > 0 ? 10 : 1;
    long written = 0;
    for (long p = 0; p < pieces; ++p)
    {
        const long end = frames * (p + 1) / pieces;
        for (; written < end; ++written)
        {
            put16 (out, (int) std::lround (0.25 * 32767.0));
            put16 (out, (int) std::lround (note / 1000.0 * 32767.0));
        }
        out.flush();
        if (chunkMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (chunkMs));
    }
    const uint32_t dataBytes = (uint32_t) (frames * 4);
    out.seekp (4);
    put32 (out, 36 + dataBytes);
    out.seekp (40);
    put32 (out, dataBytes);
}
} // namespace

int main (int argc, char** argv)
{
    const auto pluginPath = fake::argumentAfter (argc, argv, "--runtime-host-plugin");
    const auto statePath = fake::argumentAfter (argc, argv, "--runtime-host-state");
    const auto commandPath = fake::argumentAfter (argc, argv, "--runtime-host-command");
    auto behaviour = fake::readKeyValues (pluginPath);
    // A real plugin (a bundle folder) carries no behaviour: the environment may name a file that does.
    if (behaviour.empty())
        if (const char* file = std::getenv ("CORVANTA_FAKE_HOST_BEHAVIOUR"))
            behaviour = fake::readKeyValues (file);

    if (! behaviour["pidFile"].empty())
    {
        // Written whole under another name and renamed: a test that sees the file reads the id.
        const auto whole = behaviour["pidFile"] + ".writing";
        std::ofstream (whole) << getpid();
        std::rename (whole.c_str(), behaviour["pidFile"].c_str());
    }
    writeState (statePath, "starting", "");
    if (! behaviour["startDelayMs"].empty())
        std::this_thread::sleep_for (std::chrono::milliseconds (std::atoi (behaviour["startDelayMs"].c_str())));
    const auto status = behaviour["state"].empty() ? std::string ("running") : behaviour["state"];
    writeState (statePath, status, behaviour["reason"]);
    if (! behaviour["exit"].empty() && behaviour["exit"] != "none")
        return std::atoi (behaviour["exit"].c_str());

    long long lastSeq = 0;
    for (;;)
    {
        std::ifstream probe (commandPath, std::ios::binary);
        if (probe)
        {
            std::stringstream whole;
            whole << probe.rdbuf();
            // Parse the bytes already read: opening the file again could find a newer command
            // and log this one twice under its seq.
            std::istringstream copy (whole.str());
            const auto command = fake::parseKeyValues (copy);
            const auto seqText = command.count ("seq") ? command.at ("seq") : std::string();
            const long long seq = seqText.empty() ? -1 : std::atoll (seqText.c_str());
            if (seq > lastSeq)
            {
                lastSeq = seq;
                if (! behaviour["commandLog"].empty())
                {
                    std::ofstream log (behaviour["commandLog"], std::ios::app | std::ios::binary);
                    log << whole.str() << "\n";
                    if (command.count ("statePath"))
                    {
                        std::ifstream state (command.at ("statePath"), std::ios::binary | std::ios::ate);
                        log << "stateBytes=" << (state ? (long long) state.tellg() : -1LL) << "\n";
                    }
                    log << "--\n";
                }
                const auto cmd = command.count ("cmd") ? command.at ("cmd") : std::string();
                const int note = command.count ("note") ? std::atoi (command.at ("note").c_str()) : -1;
                if (cmd == "noteOn" && ! behaviour["exitOnNote"].empty() && note == std::atoi (behaviour["exitOnNote"].c_str()))
                    return 0;
                if (cmd == "render" && command.count ("outputPath"))
                {
                    double rate = command.count ("sampleRate") ? std::atof (command.at ("sampleRate").c_str()) : 48000.0;
                    if (! std::isfinite (rate) || rate < 22050.0)
                        rate = 48000.0;
                    rate = std::min (384000.0, std::max (44100.0, rate));
                    const int durationMs = std::atoi (command.at ("durationMs").c_str());
                    const int tailMs = command.count ("tailMs") ? std::atoi (command.at ("tailMs").c_str()) : 0;
                    long frames = std::max (1L, std::lround (durationMs * 0.001 * rate)) + std::max (0L, std::lround (tailMs * 0.001 * rate));
                    frames += std::atol (behaviour["wavFramesDelta"].c_str());
                    if (command.count ("statePath"))
                        std::remove (command.at ("statePath").c_str());
                    writeWav (command.at ("outputPath"), rate, std::max (0L, frames), note,
                              std::atoi (behaviour["wavChunkMs"].c_str()));
                }
            }
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}
