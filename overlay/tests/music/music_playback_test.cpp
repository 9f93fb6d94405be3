// The Linux music player against real parts: GStreamer fetching a track over HTTP from a loopback
// server that wants the device token and serves byte ranges, playing into a PulseAudio server of the
// test's own with a null sink, whose monitor the test records to measure what a player would hear.
#include <gtest/gtest.h>

#include <string>

#include "audio_rig_posix.h"
#include "core/music/track_sync.h"
#include "playback_cases.h"

namespace veskar::overlay::music {
namespace {

// One audio rig for the whole suite.
class MusicPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig_ = new rig::SuiteRig;
    const auto tracks = [](const std::string &tracks) {
      // A 40 s tone at half scale (an RMS of -9 dBFS) and a file that is no audio at all.
      return rig::run("sox -n -r 48000 -c 2 '" + tracks + "/tone.wav' synth 40 sine 440 vol 0.5") &&
             rig::run("printf 'not audio at all\\n' > '" + tracks + "/notes.wav'");
    };
    ASSERT_TRUE(rig_->start("music", tracks, TRACK_SERVER)) << rig_->error();
  }
  static void TearDownTestSuite() { delete rig_; }

  static cases::Sink sink() {
    return {rig_->base_url(), [] { return rig::AudioRig::level_db(); }};
  }

  static inline rig::SuiteRig *rig_ = nullptr;
};

TEST_F(MusicPlayback, StartsAtTheSharedPositionAndALateJoinerPlaysInStep) {
  // A drift below the seek limit is left alone (a seek is heard), so that limit is what holds here, plus
  // the moment between the readings; the sync figures themselves are bench_music_sync's.
  cases::starts_at_the_shared_position_and_a_late_joiner_plays_in_step(sink(), DRIFT_LIMIT_MS + 50);
}

TEST_F(MusicPlayback, VolumeMuteAndLeavingTheChannelChangeWhatIsHeard) {
  cases::volume_mute_and_leaving_the_channel_change_what_is_heard(sink());
}

TEST_F(MusicPlayback, PauseHoldsThePositionAndResumeGoesOnFromTheSharedOne) {
  cases::pause_holds_the_position_and_resume_goes_on_from_the_shared_one(sink());
}

TEST_F(MusicPlayback, ATrackThatCannotBePlayedIsReportedAndNothingPlays) {
  cases::a_track_that_cannot_be_played_is_reported_and_nothing_plays(sink());
}

}  // namespace
}  // namespace veskar::overlay::music
