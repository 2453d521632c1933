#include "actor.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kxagent {
namespace {

TEST(ActorTest, ScopesNestAndGiveTheOuterActorBack) {
  EXPECT_EQ(CurrentActor().Describe(), "agent");
  {
    ActorScope replay({Actor::Kind::kReplay, "/etc/kxagent/kxagent.cfg"});
    EXPECT_EQ(CurrentActor().Describe(), "replay of /etc/kxagent/kxagent.cfg");
    {
      ActorScope session({Actor::Kind::kSession, "alice"});
      EXPECT_EQ(CurrentActor().Describe(), "session alice");
      ActorScope autosave({Actor::Kind::kAutoSave, ""});
      EXPECT_EQ(CurrentActor().Describe(), "autosave");
    }
    EXPECT_EQ(CurrentActor().Describe(), "replay of /etc/kxagent/kxagent.cfg");
  }
  EXPECT_EQ(CurrentActor().kind, Actor::Kind::kAgent);
}

TEST(ActorTest, UserNamesComeFromTheUserDatabaseOrTheNumber) {
  EXPECT_EQ(UserName(0), "root");
  // No account has this id on a test machine; the number stands for it.
  EXPECT_EQ(UserName(4000000001u), "4000000001");
}

}  // namespace
}  // namespace kxagent
