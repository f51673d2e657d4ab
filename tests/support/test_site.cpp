/*
 * Builds the HTML pages of a test site and answers every unrouted request of its TestHttpServer
 * through Serve, which the constructor installs as the server's fallback. Serve first parks a
 * request whose target is held, counting it in waiting_ so WaitHeld can see it, until Release or
 * the destructor wakes it. It then answers 404, 304 from the page's validators, or the page body.
 * The maps and closing_ are guarded by mutex_, and each change is signalled on changed_.
 */
#include "tests/support/test_site.h"

#include <strings.h>

namespace tovren::testing {

SitePage Page(std::string title, std::vector<std::string> links) {
  SitePage page;
  page.title = std::move(title);
  page.links = std::move(links);
  return page;
}

SitePage Utf8Page(std::string title, std::vector<std::string> links) {
  SitePage page = Page(std::move(title), std::move(links));
  page.gbk = false;
  return page;
}

SitePage RawPage(std::string body) {
  SitePage page;
  page.raw_body = std::move(body);
  return page;
}

std::string PageHtml(const SitePage& page) {
  std::string html = "<html><head>";
  if (page.gbk) html += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">";
  html += "<title>" + page.title + "</title></head><body>\n";
  for (const std::string& link : page.links) html += "<a href=\"" + link + "\">link</a>\n";
  html += "</body></html>";
  return html;
}

TestSite::TestSite(bool tls) : server_(tls) {
  server_.SetFallback([this](const CapturedRequest& request) { return Serve(request); });
}

// The body runs before any member is destroyed. server_, declared last, is destroyed first and
// joins its threads, which could not finish while a Serve call still waits; setting closing_ here
// lets those calls return.
TestSite::~TestSite() {
  {
    std::scoped_lock lock(mutex_);
    closing_ = true;
    held_.clear();
  }
  changed_.notify_all();
}

std::string TestSite::Base() const { return server_.BaseUrl(); }

void TestSite::Add(const std::string& path, SitePage page) {
  std::scoped_lock lock(mutex_);
  pages_[path] = std::move(page);
}

void TestSite::Hold(const std::string& path) {
  std::scoped_lock lock(mutex_);
  held_.insert(path);
}

bool TestSite::WaitHeld(const std::string& path, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // waiting_[path] inserts a zero entry for a path not yet requested. The predicate is rechecked
  // each time Serve or Release notifies.
  return changed_.wait_for(lock, limit, [&] { return waiting_[path] > 0; });
}

void TestSite::Release(const std::string& path) {
  {
    std::scoped_lock lock(mutex_);
    held_.erase(path);
  }
  changed_.notify_all();
}

int TestSite::RequestsFor(const std::string& target) const {
  int n = 0;
  // Counts come from the server's captured requests, so ClearRequests on server() resets them, but
  // not not_modified_.
  for (const CapturedRequest& r : server_.Requests()) n += r.target == target ? 1 : 0;
  return n;
}

int TestSite::RequestCount() const { return static_cast<int>(server_.Requests().size()); }

int TestSite::NotModifiedFor(const std::string& target) const {
  std::scoped_lock lock(mutex_);
  auto it = not_modified_.find(target);
  return it == not_modified_.end() ? 0 : it->second;
}

std::vector<std::string> TestSite::Targets() const {
  std::vector<std::string> targets;
  for (const CapturedRequest& r : server_.Requests()) targets.push_back(r.target);
  return targets;
}

Response TestSite::Serve(const CapturedRequest& request) {
  std::unique_lock lock(mutex_);
  if (held_.count(request.target) != 0) {
    ++waiting_[request.target];
    changed_.notify_all();
    // Notifying before waiting lets a WaitHeld caller see the new count. closing_ ends the wait at
    // the site's end even if the path is still held.
    changed_.wait(lock, [&] { return closing_ || held_.count(request.target) == 0; });
    --waiting_[request.target];
  }
  Response response;
  auto it = pages_.find(request.target);
  if (it == pages_.end()) {
    response.status = 404;
    response.body = "<html><head><title>404</title></head><body>not found</body></html>";
    return response;
  }
  const SitePage& page = it->second;
  if (!page.etag.empty()) response.headers.emplace_back("ETag", page.etag);
  if (!page.last_modified.empty()) response.headers.emplace_back("Last-Modified", page.last_modified);
  // Equality is exact: with etag "v1", "If-None-Match: v1" gives 304, while a tag list or a W/
  // prefix does not. If-Modified-Since is consulted only when the page has no ETag.
  const bool etag_matches =
      !page.etag.empty() && HeaderValue(request.headers, "If-None-Match") == page.etag;
  const bool date_matches = page.etag.empty() && !page.last_modified.empty() &&
                            HeaderValue(request.headers, "If-Modified-Since") == page.last_modified;
  // The 304 keeps the validator headers added above but has no body.
  if (etag_matches || date_matches) {
    ++not_modified_[request.target];
    response.status = 304;
    return response;
  }
  // A non-empty raw_body wins over the title and links.
  response.body = page.raw_body.empty() ? PageHtml(page) : page.raw_body;
  return response;
}

std::string HeaderValue(const std::string& headers, const std::string& name) {
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(start, end - start);
    // Skips the CRLF; when no CRLF was found, start passes the end and the loop stops.
    start = end + 2;
    // The colon must follow name exactly, so "If-None-Match-X:" does not match "If-None-Match".
    // Example: "etag:  v1" with name "ETag" gives "v1", with trailing spaces kept.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t v = name.size() + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
  }
  return {};
}

}  // namespace tovren::testing
