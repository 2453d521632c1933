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

// Each scope is a piece of work of its own, also for the same actor; the outer one's number is
// back after an inner one.
TEST(ActorTest, EveryScopeIsARunOfItsOwn) {
  EXPECT_EQ(CurrentActorRun(), 0u);
  uint64_t first, second;
  {
    ActorScope line({Actor::Kind::kTerminal, "alice"});
    first = CurrentActorRun();
    {
      ActorScope inner({Actor::Kind::kTerminal, "alice"});
      EXPECT_NE(CurrentActorRun(), first);
    }
    EXPECT_EQ(CurrentActorRun(), first);
  }
  {
    ActorScope line({Actor::Kind::kTerminal, "alice"});
    second = CurrentActorRun();
  }
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(CurrentActorRun(), 0u);
}

TEST(ActorTest, UserNamesComeFromTheUserDatabaseOrTheNumber) {
  EXPECT_EQ(UserName(0), "root");
  // No account has this id on a test machine; the number stands for it.
  EXPECT_EQ(UserName(4000000001u), "4000000001");
}

}  // namespace
}  // namespace kxagent
