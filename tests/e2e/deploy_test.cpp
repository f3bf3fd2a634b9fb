// The deployment files against the program: the DaemonSet parses as YAML and
// names the arguments, port, probe and paths the server really accepts and
// serves; the image recipe builds with the scripts README uses and fetches
// nothing but Debian packages.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "e2e_support.hpp"
#include "http_test_client.hpp"
#include "label_syntax.hpp"

namespace {

using Json = nlohmann::json;

// Two levels above the fixtures directory is the root that holds deploy/ and README.md, and the
// paths the tests in this file open for reading there are built on it.
const std::string kRoot = std::string(VANTOR_FIXTURES) + "/../..";

// A file that can't be opened is a non-fatal failure naming the path; the caller then goes on with
// an empty string, so its later checks fail as well.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every document of the manifest, read by PyYAML.
std::vector<Json> manifest_documents() {
  // PyYAML yields one value per `---` section, and the child prints them as a single JSON array,
  // so the tests can walk the manifest with nlohmann types. With `-c`, sys.argv[1] is the first
  // argument after the script text, here the path.
  auto r = e2e::run_program(
      "python3",
      {"-c",
       "import json, sys, yaml\nprint(json.dumps(list(yaml.safe_load_all(open(sys.argv[1])))))",
       kRoot + "/deploy/kubernetes/daemonset.yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  // EXPECT_EQ does not leave the function, and parsing the empty output of a failed child would
  // throw. The empty list makes the caller stop at its check for the DaemonSet instead.
  if (r.status != 0) return {};
  return Json::parse(r.out).get<std::vector<Json>>();
}

// The result points into `list`, so it is valid only while the document it came from lives
// unchanged. Items without a name count as "" and are passed over rather than throwing; null means
// no match, and callers assert on that before dereferencing.
const Json* find_named(const Json& list, const std::string& name) {
  for (const Json& item : list)
    if (item.value("name", "") == name) return &item;
  return nullptr;
}

// The value following `flag` in an argument list.
std::string flag_value(const std::vector<std::string>& args, const std::string& flag) {
  // Stopping one short of the end keeps args[i + 1] in range, so a flag in last place gives ""
  // just as an absent one does. For {"serve", "--port", "9000"} and "--port" the match is at i = 1
  // and the result is "9000".
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return "";
}

TEST(Deploy, DaemonSetNamesWhatTheServerServes) {
  std::vector<Json> docs = manifest_documents();
  const Json* ds = nullptr;
  // `ds` points into `docs`, and the pod, container and annotation references below hang off it in
  // turn, so `docs` has to stay alive and untouched to the end of the test.
  for (const Json& d : docs)
    if (d.value("kind", "") == "DaemonSet") ds = &d;
  ASSERT_TRUE(ds);
  const Json& pod = (*ds)["spec"]["template"];
  const Json* serve = find_named(pod["spec"]["containers"], "serve");
  const Json* labels = find_named(pod["spec"]["initContainers"], "labels");
  ASSERT_TRUE(serve && labels);

  // The port: serve's --port, the container port, the probe's and Prometheus's.
  auto serve_args = (*serve)["args"].get<std::vector<std::string>>();
  ASSERT_EQ(serve_args.at(0), "serve");
  const std::string port_text = flag_value(serve_args, "--port");
  const Json* http_port = find_named((*serve)["ports"], "http");
  ASSERT_TRUE(http_port);
  // YAML gives containerPort as a number while the argument list holds text, so the number is
  // turned into a string before the two are compared.
  EXPECT_EQ(std::to_string((*http_port)["containerPort"].get<int>()), port_text);
  for (const char* probe : {"readinessProbe", "livenessProbe"}) {
    const Json& get = (*serve)[probe]["httpGet"];
    // Kubernetes lets a probe name its port or give the number. Both forms are accepted here,
    // because "http" is the name of the container port just compared with --port.
    EXPECT_TRUE(get["port"] == "http" || get["port"] == std::stoi(port_text)) << probe;
  }
  const Json& annotations = pod["metadata"]["annotations"];
  EXPECT_EQ(annotations["prometheus.io/scrape"], "true");
  // Annotation values are strings in Kubernetes, so the port is compared as text and the scrape
  // switch above is "true" in quotes, not a boolean.
  EXPECT_EQ(annotations["prometheus.io/port"], port_text);
  const Json* hostname = find_named((*serve)["env"], "HOSTNAME");
  ASSERT_TRUE(hostname);
  // The downward API fills HOSTNAME with the node's name; without it a pod normally sees its own
  // name there.
  EXPECT_EQ((*hostname)["valueFrom"]["fieldRef"]["fieldPath"], "spec.nodeName");

  // The labels go into a host directory mounted at the same path.
  auto label_args = (*labels)["args"].get<std::vector<std::string>>();
  ASSERT_EQ(label_args.at(0), "labels");
  const std::string output = flag_value(label_args, "--output");
  ASSERT_FALSE(output.empty());
  // Cutting at the last slash leaves the directory: "/a/b/file" becomes "/a/b". The assertion
  // before it matters, since an absent --output would give an empty path.
  const std::string dir = output.substr(0, output.rfind('/'));
  EXPECT_EQ(dir, "/etc/kubernetes/node-feature-discovery/features.d");
  const Json* mount = nullptr;
  // The chain runs from the --output directory to the mount at exactly that path, then by the
  // mount's name to the volume, whose host path must be the same directory. A break in it would
  // leave the label file inside the container.
  for (const Json& m : (*labels)["volumeMounts"])
    if (m["mountPath"] == dir) mount = &m;
  ASSERT_TRUE(mount);
  const Json* volume = find_named(pod["spec"]["volumes"], (*mount)["name"]);
  ASSERT_TRUE(volume);
  EXPECT_EQ((*volume)["hostPath"]["path"], dir);

  // The server started with the manifest's arguments (on a free port) answers
  // the probe and the scrape.
  const std::uint16_t port = e2e::free_port();
  // The value after --port is replaced in place, because the manifest's own port may be taken on
  // the test machine. `port_text` keeps the original, and arguments other than the port and host
  // reach the server as the manifest has them.
  for (std::size_t i = 0; i + 1 < serve_args.size(); ++i)
    if (serve_args[i] == "--port") serve_args[i + 1] = std::to_string(port);
  for (std::size_t i = 0; i + 1 < serve_args.size(); ++i)
    if (serve_args[i] == "--host") serve_args[i + 1] = "127.0.0.1";
  e2e::BackgroundVantor server(serve_args);
  std::optional<vantor::testkit::HttpReply> ready;
  const std::string probe_path = (*serve)["readinessProbe"]["httpGet"]["path"];
  // Up to 400 tries with 25 ms between them give the server about ten seconds to start listening.
  // An empty optional means no reply yet; a reply with a bad status ends the loop and fails the
  // status check below.
  for (int i = 0; i < 400 && !ready; ++i) {
    ready = vantor::testkit::http_get(port, probe_path);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(ready) << server.stderr_text();
  EXPECT_EQ(ready->status, 200);
  auto scrape = vantor::testkit::http_get(port, annotations["prometheus.io/path"]);
  ASSERT_TRUE(scrape);
  EXPECT_EQ(scrape->status, 200);
  EXPECT_EQ(scrape->header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  // terminate() gives the exit status, 128 plus the signal number for a process the signal killed,
  // or -1 on a timeout. Zero therefore means the server caught SIGTERM and exited by itself; an
  // uncaught one would give 128 + 15 = 143.
  EXPECT_EQ(server.terminate(std::chrono::seconds(10)), 0);
  // The log is read after the process has ended, so the entry for the scrape has been written by
  // then.
  EXPECT_NE(server.stderr_text().find("\"target\":\"/metrics\""), std::string::npos);

  // The init step's arguments, writing into a stand-in for the host directory.
  e2e::TempDir features;
  // This relies on the manifest's arguments beginning with labels, --output and the path, so that
  // index 2 is the output file. Another order there would overwrite a different argument.
  label_args[2] = features.path + "/vantor";
  auto written = e2e::run_vantor(label_args);
  ASSERT_EQ(written.status, 0) << written.err;
  std::string file = read_text(features.path + "/vantor");
  EXPECT_NE(file.find("vantor.io/backend="), std::string::npos) << file;
}

// The lines of a Dockerfile, continuation lines joined.
std::vector<std::string> instructions(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Blank and comment lines are dropped before the continuation test, so one standing in the
    // middle of a continued instruction does not end it.
    if (line.empty() || line[0] == '#') continue;
    const bool continued = !line.empty() && line.back() == '\\';
    // Only the backslash is removed and no newline is put in its place, so the patterns below can
    // match across the join: "RUN a \" followed by "  && b" becomes "RUN a   && b".
    current += continued ? line.substr(0, line.size() - 1) : line;
    if (continued) continue;
    out.push_back(current);
    current.clear();
  }
  return out;
}

TEST(Deploy, ImageInstallsThePackageTheReadmeScriptBuilds) {
  const auto steps = instructions(read_text(kRoot + "/deploy/Dockerfile"));
  const std::string readme = read_text(kRoot + "/README.md");
  std::string runs;
  std::string output_dir;
  std::string copied;
  std::string runtime_install;
  bool runtime_stage = false;
  for (const std::string& step : steps) {
    SCOPED_TRACE(step);
    if (step.rfind("FROM ", 0) == 0) {
      // regex_match has to cover the whole instruction: "FROM debian:12-slim AS build" passes,
      // while another release or base image does not.
      EXPECT_TRUE(std::regex_match(step, std::regex(R"(FROM debian:12(-slim)?( AS \w+)?)")));
      // A stage without a name is taken to be the runtime stage. The flag holds for the steps that
      // follow until the next FROM sets it again.
      runtime_stage = step.find(" AS ") == std::string::npos;
    }
    // Nothing comes from the network but through apt.
    EXPECT_FALSE(std::regex_search(step, std::regex(R"(\b(curl|wget|git|pip3?|npm|go)\s)")));
    // ADD is refused outright because it can download a URL, which COPY can't do.
    EXPECT_FALSE(std::regex_search(step, std::regex(R"(^ADD\s)")));
    EXPECT_EQ(step.find("://"), std::string::npos);
    if (step.rfind("RUN ", 0) == 0) runs += step + "\n";
    std::smatch m;
    if (std::regex_search(step, m, std::regex(R"(scripts/package --output-dir (\S+))")))
      output_dir = m[1];
    if (std::regex_search(step, m, std::regex(R"(COPY --from=\w+ (\S+))"))) copied = m[1];
    // The lazy group stops at the first &&, so "apt-get install -y /tmp/x.deb && rm y" yields
    // "/tmp/x.deb ". The stage flag keeps the build stage's own apt-get install from being taken
    // for the runtime one.
    if (runtime_stage && std::regex_search(step, m, std::regex(R"(apt-get install -y (.*?)&&)")))
      runtime_install = m[1];
  }
  EXPECT_NE(runs.find("scripts/package"), std::string::npos);
  EXPECT_NE(readme.find("scripts/package"), std::string::npos);
  // The package the build stage writes is the one the runtime stage installs,
  // and apt, not a hand-kept list, brings the libraries it depends on.
  EXPECT_EQ(copied, output_dir + "/vantor_*.deb");
  // The package must stand as a separate word and with its path, since apt takes an argument
  // containing a slash for a local file and then resolves its dependencies from the archive.
  EXPECT_TRUE(std::regex_search(runtime_install, std::regex(R"((^|\s)/tmp/vantor_\*\.deb(\s|$))")))
      << runtime_install;
}

}  // namespace

namespace {

e2e::RunResult check_manifests(const std::vector<std::string>& files,
                               const std::string& stdin_text = "") {
  // The script is the first argument to python3 and the manifests follow it. A file name of "-" is
  // used by the callers that pass the document as `stdin_text`.
  std::vector<std::string> args = {std::string(VANTOR_SOURCE_DIR) +
                                   "/tests/support/check_manifests.py"};
  args.insert(args.end(), files.begin(), files.end());
  e2e::RunOptions o;
  o.stdin_text = stdin_text;
  return e2e::run_program("python3", args, o);
}

std::vector<Json> documents(const std::string& file) {
  auto r = e2e::run_program(
      "python3",
      {"-c",
       "import json, sys, yaml\nprint(json.dumps(list(yaml.safe_load_all(open(sys.argv[1])))))",
       kRoot + "/deploy/kubernetes/" + file});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.status == 0 ? Json::parse(r.out).get<std::vector<Json>>() : std::vector<Json>{};
}

// Every manifest deserialises into the Kubernetes API's own models with no
// unknown field, and the scheduler configuration has only documented fields;
// the checker itself refuses what the API would.
TEST(Deploy, ManifestsFollowTheKubernetesApi) {
  const std::string dir = kRoot + "/deploy/kubernetes/";
  auto r = check_manifests(
      {dir + "daemonset.yaml", dir + "scheduler-extender.yaml", dir + "example-pod.yaml"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // These five are, in order: a misspelt replica count, a container without a name, a port given
  // as a string, a timeout that is not a duration, and an extender field that does not exist. They
  // show that the pass above is not a checker that accepts everything.
  const char* broken[] = {
      "apiVersion: apps/v1\nkind: Deployment\nmetadata: {name: x}\nspec:\n  replica: 1\n",
      "apiVersion: v1\nkind: Pod\nmetadata: {name: x}\nspec:\n  containers: [{image: i}]\n",
      "apiVersion: v1\nkind: Service\nmetadata: {name: x}\nspec: {ports: [{port: \"80\"}]}\n",
      "apiVersion: kubescheduler.config.k8s.io/v1\nkind: KubeSchedulerConfiguration\n"
      "extenders: [{urlPrefix: http://x, httpTimeout: 5 seconds}]\n",
      "apiVersion: kubescheduler.config.k8s.io/v1\nkind: KubeSchedulerConfiguration\n"
      "extenders: [{urlPrefix: http://x, nodeCacheable: true}]\n",
  };
  for (const char* doc : broken) EXPECT_EQ(check_manifests({"-"}, doc).status, 1) << doc;
}

// The scheduler configuration reaches the extender where its Service and
// server listen, with the verbs the server serves, and the example pod asks
// for the scheduler the configuration names.
TEST(Deploy, SchedulerReachesTheExtender) {
  const std::vector<Json> docs = documents("scheduler-extender.yaml");
  // The three pointers refer to elements of `docs`, which must outlive them; the assertion after
  // the loop guards against a document that was not found.
  const Json *config_map = nullptr, *service = nullptr, *extender = nullptr;
  for (const Json& d : docs) {
    if (d["kind"] == "ConfigMap") config_map = &d;
    if (d["kind"] == "Service") service = &d;
    if (d["kind"] == "Deployment" && d["metadata"]["name"] == "vantor-extender") extender = &d;
  }
  ASSERT_TRUE(config_map && service && extender);
  // The scheduler configuration is a YAML text held as one string inside the ConfigMap, so the
  // first parse leaves it unread and a second one, fed through standard input, is needed.
  auto parsed = e2e::run_program(
      "python3", {"-c", "import json, sys, yaml\nprint(json.dumps(yaml.safe_load(sys.stdin)))"},
      [&] {
        e2e::RunOptions o;
        o.stdin_text = (*config_map)["data"]["config.yaml"];
        return o;
      }());
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  const Json config = Json::parse(parsed.out);
  const Json& ext = config["extenders"][0];
  const Json& container = (*extender)["spec"]["template"]["spec"]["containers"][0];
  const auto args = container["args"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(args.begin(), args.end(), "--scheduler-extender"), args.end());
  const std::string port = flag_value(args, "--port");
  EXPECT_EQ(std::to_string((*service)["spec"]["ports"][0]["port"].get<int>()), port);
  EXPECT_EQ(ext["urlPrefix"], "http://" + (*service)["metadata"]["name"].get<std::string>() + "." +
                                  (*service)["metadata"]["namespace"].get<std::string>() +
                                  ".svc:" + port + "/scheduler");
  EXPECT_EQ(ext["filterVerb"], "filter");
  EXPECT_EQ(ext["prioritizeVerb"], "prioritize");
  const std::string scheduler = config["profiles"][0]["schedulerName"];
  const Json pod = documents("example-pod.yaml").at(0);
  EXPECT_EQ(pod["spec"]["schedulerName"], scheduler);

  // The server started with the Deployment's arguments answers the verbs.
  std::vector<std::string> serve_args = args;
  const std::uint16_t free = e2e::free_port();
  // The Deployment's port and host give way to a free loopback port; --scheduler-extender and the
  // remaining arguments stay, so the routes tested are those the Deployment turns on.
  for (std::size_t i = 0; i + 1 < serve_args.size(); ++i) {
    if (serve_args[i] == "--port") serve_args[i + 1] = std::to_string(free);
    if (serve_args[i] == "--host") serve_args[i + 1] = "127.0.0.1";
  }
  e2e::BackgroundVantor server(serve_args);
  std::optional<vantor::testkit::HttpReply> ready;
  for (int i = 0; i < 400 && !ready; ++i) {
    ready = vantor::testkit::http_get(free, "/health");
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(ready) << server.stderr_text();
  vantor::testkit::TestConnection c(free);
  // The node is given by name only, without a Node object. The pod's metadata comes from the
  // example manifest, so the request is about the pod users are shown.
  const std::string body =
      Json{{"Pod", {{"metadata", pod["metadata"]}}}, {"NodeNames", {"n"}}}.dump();
  // The prefix is cut from "/scheduler" on, which drops the cluster host that does not resolve
  // here and leaves "POST /scheduler/filter". Content-Length counts the bytes of the dumped body.
  c.send("POST " +
         ext["urlPrefix"].get<std::string>().substr(
             ext["urlPrefix"].get<std::string>().find("/scheduler")) +
         "/" + ext["filterVerb"].get<std::string>() + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body);
  auto reply = c.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_TRUE(Json::parse(reply->body).contains("FailedNodes")) << reply->body;
  EXPECT_EQ(server.terminate(std::chrono::seconds(10)), 0);
}

}  // namespace
