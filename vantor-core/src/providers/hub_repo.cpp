#include "providers/hub_repo.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "models/catalog_checks.hpp"
#include "providers/http_client.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// A config.json is a few kilobytes; a page lists files, at most a few hundred kilobytes.
constexpr std::size_t kMaxAnswer = std::size_t{4} << 20;

HttpRequest hub_get(Host& host, const std::string& url, std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.url = url;
  req.timeout = timeout;
  if (auto token = host.get_env("HF_TOKEN")) {
    std::string_view t = trim(*token);
    if (!t.empty() && !has_control_chars(t))
      req.headers.push_back(fmt::format("Authorization: Bearer {}", t));
  }
  return req;
}

std::string failure(Host& host, std::string_view repo, std::string_view what, const HttpResult& r) {
  if (r.status == 401 || r.status == 403)
    return fmt::format(
        "the hub refused access to '{}' (HTTP {}): it is private or gated; set HF_TOKEN to a "
        "token that may read it",
        repo, r.status);
  if (r.status == 404) return fmt::format("no repository '{}' on the hub", repo);
  if (r.status >= 400)
    return fmt::format("the hub answered HTTP {} for {} of '{}'", r.status, what, repo);
  // A status that is no error with a failure: the answer itself failed (too
  // large, too slow, redirected in circles), and the client says how.
  return fmt::format("cannot read {} of '{}' from the hub at {}: {}", what, repo,
                     hub_base_url(host), replace_control_chars(r.error));
}

}  // namespace

Result<HubRepoInfo> fetch_hub_repo(Host& host, std::string_view repo,
                                   std::chrono::milliseconds timeout) {
  // The id goes into a URL path: only the characters a repository id may hold.
  if (auto valid = validate_repo_id(repo); !valid) return valid.error();
  const std::string base = hub_base_url(host);
  HttpResult page =
      http_fetch(hub_get(host, base + "/api/models/" + std::string(repo), timeout), kMaxAnswer);
  if (!page.ok)
    return make_error(failure(host, repo, "the page", page),
                      page.status == 404 ? ErrorKind::NotFound : ErrorKind::Failed);
  auto facts = read_hub_repo_facts(page.body);
  if (!facts)
    return make_error(
        fmt::format("the hub's page of '{}' is not what the hub sends: {}", repo, facts.message()),
        ErrorKind::Invalid);
  HubRepoInfo info{std::move(facts).value(), std::nullopt};
  // A page that lists files settles whether there is a config; one that lists
  // none leaves it to the request.
  const auto& files = info.facts.files;
  if (!files.empty() && std::find(files.begin(), files.end(), "config.json") == files.end())
    return info;
  HttpResult config = http_fetch(
      hub_get(host, base + "/" + std::string(repo) + "/resolve/main/config.json", timeout),
      kMaxAnswer);
  if (config.status == 404) return info;
  if (!config.ok) return make_error(failure(host, repo, "config.json", config), ErrorKind::Failed);
  info.config_json = std::move(config.body);
  return info;
}

}  // namespace vantor
