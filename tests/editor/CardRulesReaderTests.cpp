// The independent reader of the card's edit rules (tools/card_rules.py) is itself checked against
// the rules' own worked examples, and must refuse each of them with a wrong answer, before the
// families lean on it.

#include "common/TestSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

TEST (CardRulesReader, AgreesWithTheRulesOwnExamplesAndRefusesWrongAnswers)
{
    const auto python = corvanta::test::findProgram ("python3");
    if (python.isEmpty())
        GTEST_SKIP() << "needs python3";
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray {
        python, juce::File (CORVANTA_SOURCE_DIR).getChildFile ("tests/editor/tools/card_rules.py").getFullPathName(), "--self-test" }));
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));
    EXPECT_EQ (process.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("passed")) << output;
}
