// The set-up check's report: the exact lines for each state, and which
// states are ready. The end-to-end tests (tests/e2e/doctor_test.cpp) show the
// same states found on a real machine.

#include "app/doctor_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vemo {
namespace {

// A ready set-up: current manifest, editor found and running as this user.
DoctorFacts readyFacts() {
  DoctorFacts facts;
  facts.version = "4.6";
  facts.executable = "/opt/vemo/vemo-mcp";
  facts.dataFolder = "/opt/vemo/data";
  facts.dataFolderBesideExecutable = true;
  facts.manifestPath = "/opt/vemo/data/mcp_manifest.json";
  facts.manifestState = ManifestState::Current;
  facts.profiles = {{"core", 9}, {"full", 14}};
  facts.editorName = "vemo";
  facts.editor = "/opt/vemo/vemo";
  facts.editorStamp = "6:130000000000000000";
  facts.endpoint = "\\\\.\\pipe\\vemo-mcp-d1462d39603032b0-1";
  facts.editorSearchPath = "/usr/local/bin:/usr/bin";
  facts.runtimeFolder = "/run/user/1000";
  facts.runtimeFolderWhy = "from XDG_RUNTIME_DIR";
  facts.endpointPlace = "/run/user/1000/vemo-mcp-d1462d39603032b0-1";
  facts.listener = EndpointListener::Vemo;
  return facts;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(DoctorReport, ReadySetUpShowsEverythingItFound) {
  DoctorFacts facts = readyFacts();
  // A VEMO already running needs no display from the host: no warning.
  facts.displayProblem = "no display";
  // The expected report has no "warning:" line even though displayProblem is set, because the
  // listener is Vemo; the "no display for an editor the bridge would start" case sets the same
  // problem with Nobody listening and gets the warning.
  EXPECT_TRUE(doctorReady(facts));
  // Each fact gives its own line in a fixed order. dataFolderBesideExecutable adds the parenthesis
  // about store-settings-here.txt, runtimeFolderWhy is shown in parentheses after the folder, and
  // endpointPlace is shown as the "socket:" line.
  EXPECT_EQ(joined(doctorReport(facts)),
            "vemo-mcp 4.6\n"
            "executable: /opt/vemo/vemo-mcp\n"
            "data folder: /opt/vemo/data (beside the executable, as store-settings-here.txt asks)\n"
            "manifest: /opt/vemo/data/mcp_manifest.json\n"
            "manifest state: current\n"
            "tools per profile: core 9, full 14\n"
            "editor: /opt/vemo/vemo (stamp 6:130000000000000000)\n"
            "PATH searched for vemo: /usr/local/bin:/usr/bin\n"
            "runtime folder: /run/user/1000 (from XDG_RUNTIME_DIR)\n"
            "endpoint: \\\\.\\pipe\\vemo-mcp-d1462d39603032b0-1\n"
            "socket: /run/user/1000/vemo-mcp-d1462d39603032b0-1\n"
            "listening: yes: VEMO, as this user (it answered a ping)\n"
            "ready: yes: the manifest is current; VEMO is running\n");
}

// Only the version and an executable problem are set, so the report has four lines. The empty
// endpoint gives "cannot be formed". The verdict joins both reasons with "; ", the executable
// first.
TEST(DoctorReport, NothingKnownButTheVersionIsNotReady) {
  // A default DoctorFacts leaves every other fact empty or unset, so no manifest, editor, PATH,
  // runtime folder or listening line appears.
  DoctorFacts facts;
  facts.version = "4.6";
  facts.executableProblem = "canonical: No such file or directory [x]";
  EXPECT_FALSE(doctorReady(facts));
  EXPECT_EQ(joined(doctorReport(facts)),
            "vemo-mcp 4.6\n"
            "executable: cannot be determined: canonical: No such file or directory [x]\n"
            "endpoint: cannot be formed\n"
            "ready: no: the executable path cannot be determined; the endpoint name cannot be formed\n");
}

// Each case changes the ready set-up and names the lines that change.
TEST(DoctorReport, EachStateHasItsLinesAndVerdict) {
  struct Case {
    const char* name;
    // Each change runs on a fresh copy of readyFacts, so one case's edits never leak into the
    // next.
    std::function<void(DoctorFacts&)> change;
    bool ready;
    std::vector<std::string> lines;  // each must be in the report; the last one is the report's last
  };
  // This is the second half of the verdict whenever nothing listens but an editor could still be
  // started. It appears in both the per-user folder case and the fresh-install case.
  const std::string notRunning = "VEMO is not running, and vemo-mcp starts it when a tool needs it";
  // The listenerDetail text is what follows "listening: no: " in the report, as the first case's
  // expected line shows.
  auto nobody = [](DoctorFacts& f) {
    f.listener = EndpointListener::Nobody;
    f.listenerDetail = "VEMO is not listening on x (error 2)";
  };
  const Case cases[] = {
      {"editor not running, per-user folder, pipe name only",
       [&](DoctorFacts& f) {
         // Clearing dataFolderBesideExecutable drops the parenthesis after the data folder.
         // Compare the ready report, where it is present.
         f.dataFolder = "C:\\Users\\u\\AppData\\Local\\vemo";
         f.dataFolderBesideExecutable = false;
         // reset() leaves the search path unset. That is not the same as the "PATH not set" case,
         // which assigns "" and expects "(not set)".
         f.editorSearchPath.reset();
         f.runtimeFolder.clear();
         f.endpointPlace.clear();
         // The endpoint line gains "(from VEMO_MCP_ENDPOINT)", while its name stays the one
         // computed in readyFacts.
         f.endpointFromEnvironment = true;
         nobody(f);
       },
       true,
       {"data folder: C:\\Users\\u\\AppData\\Local\\vemo",
        "endpoint: \\\\.\\pipe\\vemo-mcp-d1462d39603032b0-1 (from VEMO_MCP_ENDPOINT)",
        "listening: no: VEMO is not listening on x (error 2)", "ready: yes: the manifest is current; " + notRunning}},
      {"running, but no editor to start again",
       [](DoctorFacts& f) { f.editor.clear(); },
       true,
       {"editor: none found (neither vemo beside vemo-mcp nor installed)",
        "ready: yes: the manifest is current; VEMO is running"}},
      {"running, --no-start",
       [](DoctorFacts& f) { f.noStart = true; },
       true,
       {"ready: yes: the manifest is current; VEMO is running"}},
      {"fresh install: no manifest, editor found",
       [&](DoctorFacts& f) {
         // A missing manifest is still ready when an editor is found: the verdict says it is
         // written at first start.
         f.manifestState = ManifestState::Missing;
         f.profiles.clear();
         nobody(f);
       },
       true,
       {"manifest state: missing", "ready: yes: the manifest is written at first start; " + notRunning}},
      {"stale",
       [](DoctorFacts& f) {
         // Profiles from readyFacts are kept, so a stale manifest still prints "core 9, full 14"
         // beside the problem text.
         f.manifestState = ManifestState::Stale;
         f.manifestProblem = "manifest version mismatch: expected '4.6', got '0.0'";
       },
       true,
       {"manifest state: stale: manifest version mismatch: expected '4.6', got '0.0'",
        "tools per profile: core 9, full 14",
        "ready: yes: the manifest is out of date and is written anew at first start; VEMO is running"}},
      {"other build, unnamed profile",
       [](DoctorFacts& f) {
         f.manifestState = ManifestState::OtherBuild;
         f.manifestProblem = "the manifest was written by another VEMO executable (its stamp: 5:1)";
         // A profile with an empty name is printed as "(unnamed)" followed by its count.
         f.profiles = {{"", 3}};
       },
       true,
       {"manifest state: other build: the manifest was written by another VEMO executable (its stamp: 5:1)",
        "tools per profile: (unnamed) 3",
        "ready: yes: the manifest is out of date and is written anew at first start; VEMO is running"}},
      {"invalid, --no-start, running",
       [](DoctorFacts& f) {
         // --no-start does not matter here because the listener is still Vemo. The verdict names
         // the fallback for an invalid manifest and stays ready.
         f.noStart = true;
         f.manifestState = ManifestState::Invalid;
         f.manifestProblem = "not JSON: Invalid value. (at byte 0)";
         f.profiles.clear();
       },
       true,
       {"manifest state: invalid: not JSON: Invalid value. (at byte 0)",
        "ready: yes: without a current manifest vemo-mcp passes the listings to VEMO; VEMO is running"}},
      {"invalid, and no editor to write it or to start",
       [&](DoctorFacts& f) {
         f.manifestState = ManifestState::Invalid;
         f.manifestProblem = "not JSON: Invalid value. (at byte 0)";
         f.profiles.clear();
         // With no editor and nobody listening, the verdict drops the manifest reason and reports
         // only that VEMO can be neither found nor reached.
         f.editor.clear();
         nobody(f);
       },
       false,
       {"ready: no: VEMO cannot be found and is not running"}},
      {"--no-start, not running",
       [&](DoctorFacts& f) {
         // This is the one difference from the per-user folder case's Nobody listener: noStart
         // turns the verdict to no.
         f.noStart = true;
         nobody(f);
       },
       false,
       {"ready: no: VEMO is not running, and --no-start keeps vemo-mcp from starting it"}},
      {"unreadable stamp",
       [](DoctorFacts& f) { f.editorStamp.clear(); },
       true,
       {"editor: /opt/vemo/vemo (stamp unreadable)", "ready: yes: the manifest is current; VEMO is running"}},
      {"PATH not set",
       [](DoctorFacts& f) { f.editorSearchPath = ""; },
       true,
       {"PATH searched for vemo: (not set)", "ready: yes: the manifest is current; VEMO is running"}},
      {"endpoint served by another user",
       [](DoctorFacts& f) { f.listener = EndpointListener::OtherUser; },
       false,
       {"listening: yes, but as another user, which vemo-mcp refuses",
        "ready: no: another user's process serves the endpoint"}},
      {"a listener that does not answer the ping: a busy VEMO looks the same as another program",
       [](DoctorFacts& f) { f.listener = EndpointListener::NoAnswer; },
       false,
       {"listening: yes, as this user, but no answer to a ping within 2 s: VEMO is busy (a dialog, a long task), or "
        "another program listens",
        "ready: no: the process on the endpoint does not answer (VEMO busy, or not VEMO)"}},
      {"access denied",
       [](DoctorFacts& f) {
         // For AccessDenied the listening line shows the detail as it stands, while the verdict
         // uses its own fixed wording.
         f.listener = EndpointListener::AccessDenied;
         f.listenerDetail = "Access to the endpoint /s is denied (error 13)";
       },
       false,
       {"listening: no: Access to the endpoint /s is denied (error 13)",
        "ready: no: the system denies vemo-mcp access to the endpoint"}},
      {"an editor the system will not start, hiding a good one, not running",
       [&](DoctorFacts& f) {
         // editorProblem is appended to the editor line after the stamp, and editorHidden adds the
         // installed path this editor is used instead of.
         f.editorProblem = "Cannot start VEMO (error 13)";
         f.editorHidden = "/usr/bin/vemo";
         nobody(f);
       },
       false,
       {"editor: /opt/vemo/vemo (stamp 6:130000000000000000), which the system will not start: Cannot start VEMO "
        "(error 13); it is used instead of the installed /usr/bin/vemo",
        "ready: no: VEMO is not running and cannot be started: Cannot start VEMO (error 13)"}},
      {"an editor the system will not start, running: sessions work, but nothing writes the manifest",
       [](DoctorFacts& f) {
         // The same kind of problem with Vemo still listening is ready. A running editor serves
         // sessions even though none can be started.
         f.editorProblem = "Cannot start VEMO (error 193)";
         f.manifestState = ManifestState::Missing;
         f.profiles.clear();
       },
       true,
       {"editor: /opt/vemo/vemo (stamp 6:130000000000000000), which the system will not start: Cannot start VEMO "
        "(error 193)",
        "ready: yes: without a current manifest vemo-mcp passes the listings to VEMO; VEMO is running"}},
      {"no editor could make its socket, none running",
       [&](DoctorFacts& f) {
         nobody(f);
         // An endpoint problem makes the set-up not ready only when nothing listens. The next case
         // sets one with the ready listener and stays ready.
         f.endpointProblem = "the folder '/gone' does not exist";
       },
       false,
       {"ready: no: no VEMO can listen on the endpoint: the folder '/gone' does not exist"}},
      {"no editor could make its socket, but one listens already",
       [](DoctorFacts& f) { f.endpointProblem = "the folder '/run/user/1000' is not writable (error 13)"; },
       true,
       {"ready: yes: the manifest is current; VEMO is running"}},
      {"no display for an editor the bridge would start",
       [&](DoctorFacts& f) {
         nobody(f);
         // With Nobody listening, the display problem becomes a "warning:" line placed before the
         // verdict, and the set-up still counts as ready.
         f.displayProblem = "no display";
       },
       true,
       {"warning: no display", "ready: yes: the manifest is current; " + notRunning}},
      {"not a pipe",
       [](DoctorFacts& f) {
         f.listener = EndpointListener::NotAPipe;
         f.listenerDetail = "The endpoint C:\\x is not a pipe";
       },
       false,
       {"listening: no: The endpoint C:\\x is not a pipe", "ready: no: the endpoint is not a pipe"}},
      {"unusable endpoint, even with an editor to start",
       [](DoctorFacts& f) {
         // An unusable endpoint is not ready even though readyFacts has an editor to start. The
         // verdict repeats the detail after "cannot be used: ".
         f.listener = EndpointListener::Unusable;
         f.listenerDetail = "the socket path '/s' is too long (108 bytes, at most 107)";
       },
       false,
       {"listening: no: the socket path '/s' is too long (108 bytes, at most 107)",
        "ready: no: the endpoint cannot be used: the socket path '/s' is too long (108 bytes, at most 107)"}},
  };
  for (const Case& c : cases) {
    DoctorFacts facts = readyFacts();
    c.change(facts);
    // The case name is streamed into the failure message so a broken case can be told apart in the
    // loop.
    EXPECT_EQ(doctorReady(facts), c.ready) << c.name;
    const std::vector<std::string> report = doctorReport(facts);
    for (const std::string& line : c.lines) {
      // Each expected line must match a whole report line exactly. On failure the full report is
      // printed to show what was produced.
      EXPECT_NE(std::find(report.begin(), report.end(), line), report.end()) << c.name << ": " << line << "\n"
                                                                             << joined(report);
    }
    // Every case lists its verdict last, so this pins the verdict as the report's final line.
    // Other expected lines may appear anywhere before it.
    EXPECT_EQ(report.back(), c.lines.back()) << c.name;
  }
}

}  // namespace
}  // namespace vemo
