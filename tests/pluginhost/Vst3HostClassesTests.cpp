// The host-side VST3 objects on their own: strings, the host context, parameter changes and the
// event list's fixed room.

#include "pluginhost/Vst3HostClasses.h"

#include <gtest/gtest.h>

using namespace Steinberg;

TEST (Vst3HostClasses, Utf16AndUtf8RoundTripIncludingSurrogatePairs)
{
    // The indices checked below count UTF-16 units, not bytes: "Gain " fills 0 to 4, the two-byte
    // ä becomes one unit at 5, the three-byte euro sign one at 7, and the four-byte clef U+1D11E
    // needs the surrogate pair at 9 and 10.
    const std::string text = "Gain \xc3\xa4 \xe2\x82\xac \xf0\x9d\x84\x9e"; // ä, €, a musical G clef
    Vst::String128 wide {};
    ph::vst3::toUtf16 (text, wide, 128);
    EXPECT_EQ (wide[5], (Vst::TChar) 0x00e4);
    EXPECT_EQ (wide[9], (Vst::TChar) 0xd834);
    EXPECT_EQ (wide[10], (Vst::TChar) 0xdd1e);
    EXPECT_EQ (ph::vst3::toUtf8 (wide, 128), text);

    // At most 127 characters and a terminating zero.
    Vst::String128 full {};
    ph::vst3::toUtf16 (std::string (300, 'x'), full, 128);
    EXPECT_EQ (ph::vst3::toUtf8 (full, 128), std::string (127, 'x'));
    EXPECT_EQ (full[127], 0);
}

TEST (Vst3HostClasses, HostContextIsNamedAndCreatesMessages)
{
    auto& context = ph::hostApplication();
    // Equal addresses show that repeated calls hand out one shared object instead of building a
    // new context each time.
    EXPECT_EQ (&context, &ph::hostApplication());

    Vst::String128 name {};
    EXPECT_EQ (context.getName (name), kResultOk);
    EXPECT_EQ (ph::vst3::toUtf8 (name, 128), "ph::PluginHost");

    TUID messageIid;
    Vst::IMessage::iid.toTUID (messageIid);
    void* made = nullptr;
    // The object comes back through a void pointer with one reference that belongs to the caller.
    // The cast below fits because IMessage is the interface asked for, and release() at the end
    // gives that reference back.
    ASSERT_EQ (context.createInstance (messageIid, messageIid, &made), kResultOk);
    auto* message = static_cast<Vst::IMessage*> (made);
    message->setMessageID ("id");
    EXPECT_STREQ (message->getMessageID(), "id");

    auto* attributes = message->getAttributes();
    ASSERT_NE (attributes, nullptr);
    attributes->setFloat ("f", 0.5);
    double f = 0;
    EXPECT_EQ (attributes->getFloat ("f", f), kResultOk);
    EXPECT_EQ (f, 0.5);
    int64 i = 0;
    EXPECT_NE (attributes->getInt ("f", i), kResultOk); // a float is not an int
    const Vst::TChar hello[] = { 'h', 'i', 0 };
    attributes->setString ("s", hello);
    Vst::TChar small[2] {};
    // The size is given in bytes: two TChars are 4 bytes, while "hi" with its zero needs 6.
    EXPECT_EQ (attributes->getString ("s", small, sizeof (small)), kResultOk);
    EXPECT_EQ (small[0], 'h');
    EXPECT_EQ (small[1], 0); // cut to the buffer, still terminated
    message->release();

    TUID other;
    Vst::IEventList::iid.toTUID (other);
    // A non-null start value makes it visible that a refused request resets the pointer to null,
    // so a caller never sees a stale one.
    made = reinterpret_cast<void*> (1);
    EXPECT_NE (context.createInstance (other, other, &made), kResultOk);
    EXPECT_EQ (made, nullptr);
}

TEST (Vst3HostClasses, ParameterChangesKeepOneQueuePerParameterWithinTheirRoom)
{
    ph::vst3::ParameterChanges changes;
    changes.setMaxParameters (2);

    int32 index = -1;
    auto* a = changes.addParameterData (10, index);
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (index, 0);
    auto* b = changes.addParameterData (20, index);
    EXPECT_EQ (index, 1);
    // Asking again for id 10 finds its existing queue and sets index back to that queue's
    // position, 0.
    EXPECT_EQ (changes.addParameterData (10, index), a);
    EXPECT_EQ (index, 0);
    EXPECT_EQ (changes.addParameterData (30, index), nullptr); // no room for a third parameter
    EXPECT_EQ (changes.getParameterCount(), 2);
    EXPECT_EQ (changes.getParameterData (1), b);
    EXPECT_EQ (changes.getParameterData (2), nullptr);

    // A queue that is full keeps the newest value in its last point.
    for (int k = 0; k < ph::vst3::ParameterValueQueue::maxPoints + 3; ++k)
        a->addPoint (0, k / 100.0, index);
    EXPECT_EQ (a->getPointCount(), ph::vst3::ParameterValueQueue::maxPoints);
    int32 offset = -1;
    Vst::ParamValue value = 0;
    ASSERT_EQ (a->getPoint (ph::vst3::ParameterValueQueue::maxPoints - 1, offset, value), kResultOk);
    // The last k is maxPoints + 2, so three points arrive after the queue is full, and the final
    // one is what the last slot must hold.
    EXPECT_DOUBLE_EQ (value, (ph::vst3::ParameterValueQueue::maxPoints + 2) / 100.0);
    EXPECT_NE (a->getPoint (ph::vst3::ParameterValueQueue::maxPoints, offset, value), kResultOk);

    changes.clearQueue();
    EXPECT_EQ (changes.getParameterCount(), 0);
    // Id 30 was refused above but fits after the clear, and its queue must start without points
    // left over from before.
    EXPECT_EQ (changes.addParameterData (30, index)->getPointCount(), 0);
}

TEST (Vst3HostClasses, EventListRefusesEventsBeyondItsRoom)
{
    ph::vst3::EventList list (256);
    std::vector<ph::MidiEvent> notes;
    for (int k = 0; k < 300; ++k)
        notes.push_back ({ 0, 0x90, (uint8_t) (k % 128), 100 });
    ph::vst3::convertMidiEvents (notes, 64, list);
    EXPECT_EQ (list.getEventCount(), 256);

    Vst::Event e {};
    EXPECT_EQ (list.getEvent (255, e), kResultOk);
    // Pitches repeat every 128 notes, so event 255 has pitch 127; the notes from 256 on are
    // dropped and the earlier ones stay in place.
    EXPECT_EQ (e.noteOn.pitch, 255 % 128);
    EXPECT_NE (list.getEvent (256, e), kResultOk);

    // Converting an empty list must also clear the earlier contents, or the notes of one block
    // would sound again in the next.
    ph::vst3::convertMidiEvents ({}, 64, list);
    EXPECT_EQ (list.getEventCount(), 0);
}
