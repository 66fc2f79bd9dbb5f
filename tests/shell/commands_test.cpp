// The seven commands through the framework's command handler: argument rules, replies, queues
// and events.
#include <gtest/gtest.h>

#include "config/schemes.h"
#include "shell/commands.h"
#include "tests/framework/fake_backend.h"

using namespace kiv::shell;
using kiv::framework::App;
using kiv::framework::Json;
using kiv::testing::call;
using kiv::testing::FakeBackend;

namespace {

// Sets up an App with the commands registered and the update state in place. The two queues are
// left out on purpose: one test needs them missing, and the others call setup_queues() first.
struct CommandsFixture : ::testing::Test {
  CommandsFixture() {
    auto b = std::make_unique<FakeBackend>();
    // The App takes ownership of the backend on the next line, so this plain pointer is kept for
    // call() and is good only as long as `app` lives.
    backend = b.get();
    app = std::make_unique<App>(std::move(b));
    notetaker = std::make_shared<ScriptedNoteTaker>();
    register_commands(*app, CommandDeps{notetaker,
                                        [this](App& a, const NotetakerLink& l) {
                                          // Without setup_queues() there is no queue to push to,
                                          // and the link is only noted in `opened`.
                                          if (auto q = a.try_state<PendingLinks>()) q->push_unless_last(l);
                                          opened.push_back(l);
                                        },
                                        std::string(kiv::config::kGoogleClientConfig),
                                        std::string(kiv::config::kDeepLinkSection)});
    app->manage(std::make_shared<UpdateHold>());
    app->manage(std::make_shared<PendingUpdate>());
  }
  void setup_queues() {
    app->manage(std::make_shared<PendingLinks>());
    app->manage(std::make_shared<PendingAuth>());
  }
  FakeBackend* backend;
  std::unique_ptr<App> app;
  std::shared_ptr<ScriptedNoteTaker> notetaker;
  std::vector<NotetakerLink> opened;
};

TEST_F(CommandsFixture, TakeBeforeTheQueuesExistNamesParameterAndCommand) {
  for (const char* cmd : {"kiv_link_take", "kiv_auth_take"}) {
    auto r = call(*app, *backend, cmd);
    ASSERT_FALSE(r.ok);
    // A failed command carries its error as a JSON string in `value`.
    std::string text = r.value.get<std::string>();
    EXPECT_NE(text.find("not set up"), std::string::npos) << text;
    EXPECT_NE(text.find("`pending`"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("`") + cmd + "`"), std::string::npos) << text;
  }
}

TEST_F(CommandsFixture, LinkOpenNormalisesIdentifiersAndTakeEmptiesTheQueue) {
  setup_queues();
  // The cases derive their bad identifiers from this one. substr(1) is one character short, while
  // braces around substr(2) give 34 + 2 = 36 characters again, so the right length alone must not
  // be enough. A bad identifier becomes null and the command still succeeds.
  const std::string id = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  struct Case {
    Json args;
    Json record;
  } cases[] = {
      {{{"clientId", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}, {"signalId", id}}, {{"client_id", id}, {"signal_id", id}}},
      {{{"clientId", id.substr(1)}}, {{"client_id", nullptr}, {"signal_id", nullptr}}},
      {{{"clientId", "{" + id.substr(2) + "}"}, {"signalId", nullptr}}, {{"client_id", nullptr}, {"signal_id", nullptr}}},
      {Json::object(), {{"client_id", nullptr}, {"signal_id", nullptr}}},
  };
  for (auto& c : cases) {
    // `opened` lives as long as the fixture, so it is emptied for the count of one below to hold
    // for each case.
    opened.clear();
    auto r = call(*app, *backend, "kiv_link_open", c.args);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(r.value.is_null());
    ASSERT_EQ(opened.size(), 1u) << "the link-opened routine runs even for two nulls";
    auto taken = call(*app, *backend, "kiv_link_take");
    EXPECT_EQ(taken.value, Json::array({c.record})) << c.args.dump();
    // The second take finds nothing, which shows that the first one removed what it returned.
    EXPECT_EQ(call(*app, *backend, "kiv_link_take").value, Json::array());
  }
}

// Types are checked strictly: the number 1 and the text "yes" do not count as true. Each error has
// to name both the argument and the command.
TEST_F(CommandsFixture, WronglyTypedArgumentsAreRejectedAndChangeNothing) {
  setup_queues();
  struct Case {
    const char* command;
    Json args;
    const char* arg;
  } cases[] = {
      {"kiv_link_open", {{"clientId", 5}}, "clientId"},
      {"kiv_link_open", {{"clientId", "x"}, {"signalId", true}}, "signalId"},
      {"kiv_update_hold", Json::object(), "hold"},
      {"kiv_update_hold", {{"hold", "yes"}}, "hold"},
      {"kiv_update_hold", {{"hold", 1}}, "hold"},
      {"kiv_audio", Json::object(), "req"},
      {"kiv_audio", {{"req", "start"}}, "req"},
  };
  // Set to true beforehand, so that a refused kiv_update_hold that cleared the flag would be
  // noticed after the loop.
  app->state<UpdateHold>({*app, "", {}, ""}, "hold").value = true;
  for (auto& c : cases) {
    auto r = call(*app, *backend, c.command, c.args);
    ASSERT_FALSE(r.ok) << c.command << c.args.dump();
    std::string text = r.value.get<std::string>();
    EXPECT_NE(text.find(std::string("`") + c.arg + "`"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("`") + c.command + "`"), std::string::npos) << text;
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(call(*app, *backend, "kiv_link_take").value, Json::array());
  EXPECT_TRUE(app->try_state<UpdateHold>()->value.load()) << "a refused hold leaves the flag alone";
  EXPECT_TRUE(notetaker->requests().empty());
}

TEST_F(CommandsFixture, UpdateHoldReplacesTheFlag) {
  auto hold = app->try_state<UpdateHold>();
  EXPECT_TRUE(call(*app, *backend, "kiv_update_hold", {{"hold", true}}).value.is_null());
  EXPECT_TRUE(hold->value.load());
  call(*app, *backend, "kiv_update_hold", {{"hold", false}});
  EXPECT_FALSE(hold->value.load());
}

TEST_F(CommandsFixture, AuthTakeRepliesWithRecordsOldestFirst) {
  setup_queues();
  auto q = app->try_state<PendingAuth>();
  // Fields without a value are left out of an auth record, where a link record keeps them as null.
  // So the first reply has no `error` and the second has only that.
  q->push_unless_last({"codecodecode", "statestate", {}});
  q->push_unless_last({{}, {}, "access_denied"});
  EXPECT_EQ(call(*app, *backend, "kiv_auth_take").value,
            Json::parse(R"([{"code":"codecodecode","state":"statestate"},{"error":"access_denied"}])"));
  EXPECT_EQ(call(*app, *backend, "kiv_auth_take").value, Json::array());
}

TEST_F(CommandsFixture, AudioHandsTheRequestUnchangedToTheNoteTaker) {
  // The nested object and list are there to show that the whole request passes through, not just
  // the fields the shell knows.
  Json req = {{"op", "start"}, {"language", "es"}, {"nested", {{"a", {1, 2}}}}};
  auto r = call(*app, *backend, "kiv_audio", {{"req", req}});
  EXPECT_EQ(r.value, Json({{"ok", true}}));
  auto unknown = call(*app, *backend, "kiv_audio", {{"req", {{"op", "dance"}}}});
  EXPECT_TRUE(unknown.ok) << "a refused request is a reply, not a failed command";
  EXPECT_EQ(unknown.value["reason"], "unknown op dance");
  // The unknown op is counted as well: the command does not judge the request, and the refusal
  // comes from the note taker.
  ASSERT_EQ(notetaker->requests().size(), 2u);
  EXPECT_EQ(notetaker->requests()[0], req);
}

TEST_F(CommandsFixture, StatusAndGoogleReady) {
  EXPECT_EQ(call(*app, *backend, "kiv_update_status").value, Json::parse(R"({"state":"none","version":null})"));
  // A version set here is enough to turn the state from none to ready; no separate flag is needed.
  app->try_state<PendingUpdate>()->ready_version = "1.2.0";
  EXPECT_EQ(call(*app, *backend, "kiv_update_status").value, Json::parse(R"({"state":"ready","version":"1.2.0"})"));
  // The repository's client id is the placeholder, which counts as none: the page hides Google too.
  EXPECT_EQ(call(*app, *backend, "kiv_google_ready").value, false);
}

// Here no PendingUpdate is managed, unlike in the fixture. The status command must take that as no
// update and not fail the way the take commands do without their queues. Registering also has to
// work with no note taker and no link routine.
TEST(Commands, UpdateStatusWithoutAnUpdaterAnswersNone) {
  auto b = std::make_unique<FakeBackend>();
  FakeBackend* backend = b.get();
  App app(std::move(b));
  register_commands(app, CommandDeps{nullptr, nullptr, "", ""});
  auto r = call(app, *backend, "kiv_update_status");
  EXPECT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, Json::parse(R"({"state":"none","version":null})"));
}

}  // namespace
