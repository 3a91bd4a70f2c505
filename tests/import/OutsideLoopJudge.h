#pragma once

// Loops judged from outside the program: each loop as the card plays it is written as the export
// writes a WAV (24-bit, with its smpl loop) and read by an independent judge, loop_judge.py, which
// knows nothing of the program. It measures the note's own period around the loop, the pitch of
// the loop played over and over against the note's, the cycle before the jump against the cycle
// after it (against the note's own cycle-to-cycle change), the level step, the click and, given
// the frame where the release begins, how far into the release the loop ends.
//
// The judge is looked for at $CORVANTA_LOOP_JUDGE, else as shared/tools/loop_judge.py beside the
// source tree or up to two folders above it; it runs under Debian's python3 with numpy. Where it
// is missing the loops are not judged from outside (the program's own checks still run), and the
// first road that asks says so once.
//
// Also here: the road tests' own seam check, by the shape of a cycle (the cycle before the jump
// against the cycle after it, as played, best gain removed, against how much the note's own
// cycles differ from one to the next), which is what a listener hears at a seam; two frames
// either side of the jump can match while the cycle's shape changes across it.

#include "ReleaseNotes.h"

#include "export/WavExport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::test
{
//==================================================================================================
// The seam by the shape of a cycle.

/** x read at fractional position t (Catmull-Rom; reads one frame before and two after). */
inline double cubicAt (const std::vector<float>& x, double t)
{
    const auto i = (long) std::floor (t);
    const double f = t - (double) i;
    auto at = [&x] (long k) { return (double) x[(size_t) std::clamp<long> (k, 0, (long) x.size() - 1)]; };
    const double p0 = at (i - 1), p1 = at (i), p2 = at (i + 1), p3 = at (i + 2);
    return p1 + 0.5 * f * (p2 - p0 + f * (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3 + f * (3.0 * (p1 - p2) + p3 - p0)));
}

/** One cycle of `period` frames from fractional position `from`, at `points` evenly spaced reads. */
inline std::vector<double> cycleAt (const std::vector<float>& x, double from, double period, int points)
{
    std::vector<double> c ((size_t) points);
    for (int k = 0; k < points; ++k)
        c[(size_t) k] = cubicAt (x, from + k * period / points);
    return c;
}

/** How far the cycle b differs from a once a's best gain is taken out, relative to b: the sine of
    the angle between them (0: the same shape, 1: nothing in common). */
inline double cycleShapeDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double aa = 0.0, ab = 0.0, bb = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        aa += a[i] * a[i];
        ab += a[i] * b[i];
        bb += b[i] * b[i];
    }
    if (! (aa > 0.0) || ! (bb > 0.0))
        return aa > 0.0 || bb > 0.0 ? 1.0 : 0.0;
    const double g = ab / aa;
    double rr = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        rr += (b[i] - g * a[i]) * (b[i] - g * a[i]);
    return std::sqrt (rr / bb);
}

/** The seam of a loop as played, by the shape of a cycle. */
struct PlayedCycleSeam
{
    double seam = 0.0;  ///< the cycle after the jump against the cycle before it
    double own = 0.0;   ///< the 90th percentile of the same between the note's own neighbouring cycles
    double ratio = 0.0; ///< seam over own (own at least 1e-3, a change no one hears)
    double stepDb = 0.0; ///< the level of the cycle after the jump against the cycle before it
};

/** The RMS of a cycle's reads. */
inline double cycleLevel (const std::vector<double>& c)
{
    double sum = 0.0;
    for (const double v : c)
        sum += v * v;
    return std::sqrt (sum / (double) std::max<size_t> (1, c.size()));
}

/** The cycle seam of the loop [start, end) of the mono render x, the note's period `period` frames;
    the note's own cycles are taken over the loop, or (a loop shorter than four cycles) over the 16
    cycles about it, before `releaseStart`. */
inline PlayedCycleSeam playedCycleSeamOf (const std::vector<float>& x, int start, int end, double period, int releaseStart)
{
    PlayedCycleSeam r;
    const int length = end - start;
    if (length < 3 || period < 2.0 || start < 0 || end > (int) x.size())
        return r;
    const int points = std::max (16, (int) std::lround (period));
    // The loop as it plays: its body over and over, the jump at `jump`.
    const int reps = std::max (1, (int) std::ceil ((period + 4.0) / length));
    const std::vector<float> body (x.begin() + start, x.begin() + end);
    std::vector<float> played;
    for (int k = 0; k < 2 * reps + 1; ++k)
        played.insert (played.end(), body.begin(), body.end());
    const double jump = (double) reps * length;
    const auto before = cycleAt (played, jump - period, period, points), after = cycleAt (played, jump, period, points);
    r.seam = cycleShapeDifference (before, after);
    if (cycleLevel (before) > 0.0 && cycleLevel (after) > 0.0)
        r.stepDb = 20.0 * std::log10 (cycleLevel (after) / cycleLevel (before));
    std::vector<float> stretch = body;
    if (length < 4.0 * period)
    {
        const int from = std::max (0, (int) (0.5 * (start + end) - 8.0 * period));
        const int to = std::min ({ (int) x.size(), releaseStart > start ? releaseStart : (int) x.size(),
                                   from + (int) (16.0 * period) + 4 });
        stretch.assign (x.begin() + from, x.begin() + std::max (from, to));
    }
    std::vector<double> diffs;
    const int pairs = (int) std::floor ((stretch.size() - 2.0 * period - 5.0) / period);
    for (int i = 0; i < std::min (pairs, 200); ++i)
    {
        const double a = 2.0 + (pairs <= 200 ? i : std::floor ((double) i * (pairs - 1) / 199.0)) * period;
        diffs.push_back (cycleShapeDifference (cycleAt (stretch, a, period, points), cycleAt (stretch, a + period, period, points)));
    }
    if (! diffs.empty())
    {
        std::sort (diffs.begin(), diffs.end());
        r.own = diffs[(size_t) std::lround (0.9 * (double) (diffs.size() - 1))];
    }
    r.ratio = r.seam / std::max (r.own, 1.0e-3);
    return r;
}

/** The cycle seam of a sample's loop as the card plays it, with the note's generated period. */
inline PlayedCycleSeam cycleSeamAsPlayed (const SampleModel& s, const ReleaseNote& note)
{
    const auto rendered = renderLoopAsCard (s);
    const auto mono = monoOf (rendered, 0, rendered.getNumSamples());
    const double period = s.sampleRate / note.fundamentalHzOver ((int) s.loopStart, (int) s.loopEnd);
    return playedCycleSeamOf (mono, (int) s.loopStart, (int) s.loopEnd, period, note.releaseStart);
}

//==================================================================================================
// The outside judge.

/** A name for a note's audio: its shape and a fingerprint of its frames (the same loop of the
    same audio is judged once, however many paths place it). */
inline std::string audioKeyOf (const juce::AudioBuffer<float>& audio)
{
    uint64_t hash = 1469598103934665603ull;
    const int frames = audio.getNumSamples(), step = std::max (1, frames / 4093);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < frames; i += step)
        {
            uint32_t bits = 0;
            const float v = audio.getSample (ch, i);
            std::memcpy (&bits, &v, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
    return std::to_string (audio.getNumChannels()) + "x" + std::to_string (frames) + "#" + std::to_string (hash);
}

/** What the outside judge says of one exported loop. */
struct OutsideVerdict
{
    bool judged = false;  ///< the judge read the file (false: not run, or the file was unreadable)
    bool clean = false;
    bool pitch = false;   ///< it found the note's pitch (seam and cents are judged only then)
    double cents = 0.0, seamRatio = 0.0, stepDb = 0.0, stepRatio = 0.0, click = 0.0, lateMs = 0.0;
    double periods = 0.0, whole = 0.0;
    std::string failed;   ///< what it found not clean, or why it could not judge

    bool late() const noexcept { return lateMs > 0.0; }
    bool offPitch() const noexcept { return pitch && std::abs (cents) > 2.0; }
    /** The judge reads a loop's pitch against the note's over the loop itself (or the sixteen
        cycles about it), by autocorrelation over a tapered stretch, and that reading is itself
        uncertain over a loop of few cycles: loops of exact whole cycles of a steady harmonic tone
        read up to 3 cents off at four cycles, 1.3 cents at eight to twelve, 0.4 at sixteen to
        twenty-four and under 0.1 from thirty-two on (E2 at 44.1 kHz, A3 at 48 kHz, C4, A4 at
        96 kHz), more on a note that wavers. From this many cycles on its reading holds; shorter
        loops are held to the pitch their note was made at by the road's own check. */
    static constexpr double kFirmPitchCycles = 32.0;
    bool offPitchFirmly() const noexcept { return offPitch() && periods >= kFirmPitchCycles; }
    bool seamShows() const noexcept { return pitch && seamRatio > 2.0; }
    std::string describe() const
    {
        char text[256];
        std::snprintf (text, sizeof (text), "periods %.3f (whole %.3f) cents %+.2f seam %.2f step %+.2f dB (%.1fx) click %.2f late %.1f ms",
                       periods, whole, cents, seamRatio, stepDb, stepRatio, click, lateMs);
        return std::string (text) + (clean ? " clean" : " NOT clean: " + failed);
    }
};

/** The judge and the python that runs it, found once; empty when either is missing. */
struct OutsideJudgeProgram
{
    juce::String python, script;
    bool found() const { return python.isNotEmpty() && script.isNotEmpty(); }
};

inline const OutsideJudgeProgram& outsideJudgeProgram()
{
    static const OutsideJudgeProgram program = [] {
        OutsideJudgeProgram p;
        juce::File script (juce::SystemStats::getEnvironmentVariable ("CORVANTA_LOOP_JUDGE", {}));
        if (! script.existsAsFile())
        {
            script = juce::File();
            auto dir = juce::File (CORVANTA_SOURCE_DIR);
            for (int up = 0; up <= 2 && script == juce::File(); ++up, dir = dir.getParentDirectory())
                if (const auto f = dir.getChildFile ("shared/tools/loop_judge.py"); f.existsAsFile())
                    script = f;
        }
        if (! script.existsAsFile())
            return p;
        // Debian's python3 carries numpy; a python3 found first on the PATH may not.
        for (const juce::String python : { "/usr/bin/python3", "python3" })
        {
            juce::ChildProcess check;
            if (check.start (juce::StringArray { python, "-c", "import numpy" }) && check.waitForProcessToFinish (60000)
                && check.getExitCode() == 0)
            {
                p.python = python;
                p.script = script.getFullPathName();
                break;
            }
        }
        return p;
    }();
    return program;
}

/** The loop as the card plays it, written as the export writes it: 24-bit, the smpl loop (end
    inclusive on disk), the root note. */
inline bool writeLoopAsExported (const SampleModel& s, const juce::File& file)
{
    const auto rendered = renderLoopAsCard (s);
    const auto bytes = writeWavWithSmplChunk (rendered, (int) std::lround (s.sampleRate), 24, (int) s.loopStart, (int) s.loopEnd,
                                              s.rootNote >= 0 ? s.rootNote : 60, true);
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** Loops gathered and then judged together: each loop is written once (the same loop of the same
    note on several paths is one file), and the judge reads the files of one release frame in one
    run, a few runs side by side. */
class OutsideJudgeBatch
{
public:
    explicit OutsideJudgeBatch (juce::File folderForFiles) : folder (std::move (folderForFiles)) { folder.createDirectory(); }

    /** The loop of `s`, a sample of the note named `noteKey` (one name per note audio) whose
        release begins at `releaseFrame` (< 0: none); returns its row. */
    int add (const SampleModel& s, const std::string& noteKey, int releaseFrame)
    {
        const std::string key = noteKey + "|" + std::to_string (s.loopStart) + "|" + std::to_string (s.loopEnd) + "|"
                                + std::to_string (s.crossfadeSamples) + "|" + s.crossfadeCurve.toStdString() + "|"
                                + (s.fluxMode ? "f" : (s.helixMode ? "h" : "x")) + std::to_string (s.helixAssistPercent) + "/"
                                + std::to_string (s.helixBlendPreset);
        std::unique_lock<std::mutex> guard (lock);
        auto found = fileByKey.find (key);
        const bool fresh = found == fileByKey.end();
        if (fresh)
        {
            const int index = (int) files.size();
            files.push_back ({ folder.getChildFile ("loop" + juce::String (index) + ".wav").getFullPathName().toStdString(),
                               releaseFrame, {} });
            found = fileByKey.emplace (key, index).first;
        }
        const int index = found->second;
        rows.push_back (index);
        const int row = (int) rows.size() - 1;
        if (fresh)
        {
            // Rendered and written outside the lock: other roads go on gathering meanwhile.
            const juce::File file (files[(size_t) index].path);
            guard.unlock();
            const bool written = writeLoopAsExported (s, file);
            guard.lock();
            if (! written)
                files[(size_t) index].verdict.failed = "could not write the file";
        }
        return row;
    }

    /** Runs the judge over every file not judged yet, `runs` at a time. Returns false when there is
        no judge to run. */
    bool judge (int runs = 2)
    {
        if (! outsideJudgeProgram().found())
            return false;
        std::vector<int> pending;
        for (int i = 0; i < (int) files.size(); ++i)
            if (! files[(size_t) i].verdict.judged && files[(size_t) i].verdict.failed.empty())
                pending.push_back (i);
        // Each run judges many files, each with its own release frame, exactly as the judge's
        // command line does one (`--json [--release FRAME] FILE`): a python that loads numpy for
        // every note would take longer than the judging.
        std::vector<std::vector<int>> batches;
        const size_t perRun = std::max<size_t> (16, (pending.size() + (size_t) std::max (1, runs) - 1) / (size_t) std::max (1, runs));
        for (size_t a = 0; a < pending.size(); a += perRun)
            batches.emplace_back (pending.begin() + (std::ptrdiff_t) a, pending.begin() + (std::ptrdiff_t) std::min (pending.size(), a + perRun));
        std::atomic<size_t> next { 0 };
        auto work = [&] {
            for (size_t b; (b = next++) < batches.size();)
                judgeFiles (batches[b], (int) b);
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < std::max (1, runs); ++t)
            threads.emplace_back (work);
        for (auto& t : threads)
            t.join();
        return true;
    }

    const OutsideVerdict& verdict (int row) const { return files[(size_t) rows[(size_t) row]].verdict; }
    int rowCount() const { return (int) rows.size(); }
    int fileCount() const { return (int) files.size(); }
    const std::string& fileOf (int row) const { return files[(size_t) rows[(size_t) row]].path; }

private:
    struct Judged
    {
        std::string path;
        int release = -1;
        OutsideVerdict verdict;
    };

    void judgeFiles (const std::vector<int>& list, int batch)
    {
        const auto& program = outsideJudgeProgram();
        // The list of files and release frames, one a line; each is handed to the judge's own
        // command line in turn.
        const auto listFile = folder.getChildFile ("batch" + juce::String (batch) + ".txt");
        juce::String lines;
        std::map<std::string, int> byPath;
        for (const int i : list)
        {
            lines << files[(size_t) i].path << "\t" << files[(size_t) i].release << "\n";
            byPath[files[(size_t) i].path] = i;
        }
        if (! listFile.replaceWithText (lines))
            return;
        const juce::String script = "import sys\n"
                                    "sys.path.insert (0, sys.argv[1])\n"
                                    "import loop_judge\n"
                                    "for line in open (sys.argv[2]):\n"
                                    "    path, release = line.rstrip ('\\n').rsplit ('\\t', 1)\n"
                                    "    loop_judge.main (['--json'] + (['--release', release] if int (release) >= 0 else []) + [path])\n"
                                    "    sys.stdout.flush()\n";
        const juce::StringArray args { program.python, "-c", script, juce::File (program.script).getParentDirectory().getFullPathName(),
                                       listFile.getFullPathName() };
        juce::ChildProcess process;
        if (! process.start (args, juce::ChildProcess::wantStdOut))
            return;
        const auto output = process.readAllProcessOutput();
        for (const auto& line : juce::StringArray::fromLines (output))
        {
            const auto json = juce::JSON::parse (line);
            if (! json.isObject())
                continue;
            const auto found = byPath.find (json["file"].toString().toStdString());
            if (found == byPath.end())
                continue;
            auto& v = files[(size_t) found->second].verdict;
            if (json.hasProperty ("error"))
            {
                v.failed = "unreadable: " + json["error"].toString().toStdString();
                continue;
            }
            v.judged = true;
            v.clean = (bool) json["clean"];
            v.pitch = (bool) json["pitch"];
            v.cents = (double) json["cents"];
            v.seamRatio = (double) json["seam_ratio"];
            v.stepDb = (double) json["step_db"];
            v.stepRatio = (double) json["step_ratio"];
            v.click = (double) json["click"];
            v.lateMs = (double) json["late_ms"];
            v.periods = (double) json["periods"];
            v.whole = (double) json["whole"];
            juce::StringArray failed;
            if (const auto* list = json["failed"].getArray())
                for (const auto& f : *list)
                    failed.add (f.toString());
            v.failed = failed.joinIntoString ("; ").toStdString();
        }
    }

    juce::File folder;
    std::mutex lock;
    std::map<std::string, int> fileByKey;
    std::vector<Judged> files;
    std::vector<int> rows;
};

/** While alive, the road's loops checked on this thread (JudgedFromOutside::judge) are gathered,
    and when it goes they are judged from outside: every loop must end before the release and, as
    far as the judge reads it firmly (kFirmPitchCycles), play within 2 cents of the note about it. */
class JudgedFromOutside
{
public:
    JudgedFromOutside() : batch (holder.getFile())
    {
        previous = current();
        current() = this;
    }
    ~JudgedFromOutside()
    {
        current() = previous;
        if (! batch.judge())
        {
            static std::once_flag told;
            std::call_once (told, [] { std::printf ("note: no outside loop judge found (loop_judge.py with python3 and numpy);"
                                                    " the road's loops are not judged from outside\n"); });
        }
        else
            for (int row = 0; row < batch.rowCount(); ++row)
            {
                const auto& v = batch.verdict (row);
                EXPECT_TRUE (v.judged && ! v.late() && ! v.offPitchFirmly())
                    << wheres[(size_t) row] << ": the outside judge: " << v.describe();
            }
        holder.getFile().deleteRecursively();
    }
    JudgedFromOutside (const JudgedFromOutside&) = delete;
    JudgedFromOutside& operator= (const JudgedFromOutside&) = delete;

    /** Gathers a loop of this note for the judge, when a road on this thread gathers them. */
    static void judge (const SampleModel& s, const ReleaseNote& note, const std::string& where)
    {
        if (auto* road = current())
        {
            road->batch.add (s, audioKeyOf (s.audio.get()), note.releaseStart);
            road->wheres.push_back (where + " (loop " + std::to_string (s.loopStart) + ".." + std::to_string (s.loopEnd) + ")");
        }
    }

private:
    static JudgedFromOutside*& current()
    {
        thread_local JudgedFromOutside* road = nullptr;
        return road;
    }
    juce::TemporaryFile holder;
    OutsideJudgeBatch batch;
    std::vector<std::string> wheres;
    JudgedFromOutside* previous = nullptr;
};
} // namespace corvanta::test
