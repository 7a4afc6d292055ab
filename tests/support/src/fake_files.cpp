/*
 * Answers upload, download, search and list requests from memory, as a file server would towards a
 * client under test. FakeFiles::handle tries method and path in turn and returns nothing for a
 * request it does not know, which leaves that request to its caller. An upload goes through
 * parse_multipart, and the bytes of its file are then kept under a new id that a later GET of
 * "/files/{id}" looks up. Tests seed state with add_file and the setters and read back what
 * arrived through uploads and search_bodies; mutex_ guards both sides.
 */
#include "dwen/testing/fake_files.hpp"

#include <charconv>

namespace dwen::testing {
namespace {

// Folds A to Z and nothing else, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The value of `key="…"` or `key=…` among the parameters of a header value.
std::optional<std::string> parameter(std::string_view value, std::string_view key) {
  const std::string wanted = lower(key) + "=";
  std::size_t at = 0;
  while ((at = value.find(';', at)) != std::string_view::npos) {
    ++at;
    while (at < value.size() && value[at] == ' ')
      ++at;
    // The comparison starts right after a ";" and its spaces and includes the "=", so a search for
    // "name" does not match inside "filename=".
    if (lower(value.substr(at, wanted.size())) != wanted)
      continue;
    std::string_view rest = value.substr(at + wanted.size());
    if (!rest.empty() && rest.front() == '"') {
      const std::size_t close = rest.find('"', 1);
      if (close == std::string_view::npos)
        return std::nullopt;
      // For "a.txt" in quotes the closing quote is at 6, so five characters are taken from
      // position 1.
      return std::string(rest.substr(1, close - 1));
    }
    return std::string(rest.substr(0, rest.find(';')));
  }
  return std::nullopt;
}

Scripted json_reply(unsigned status, std::string body) {
  return Scripted::json(status, std::move(body));
}

}  // namespace

// Strict on purpose of matching: text before the first delimiter, a part without a name or a
// missing closing delimiter each give nullopt for the whole form, not a partial list.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type,
                                                     std::string_view body) {
  if (lower(content_type.substr(0, content_type.find(';'))) != "multipart/form-data") {
    return std::nullopt;
  }
  const auto boundary = parameter(content_type, "boundary");
  if (!boundary || boundary->empty())
    return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  if (!body.starts_with(delimiter))
    return std::nullopt;
  std::vector<FormPart> parts;
  // With boundary=abc the delimiter is "--abc" and at starts at 5, just behind it. Each turn of
  // the loop begins in that position, where either "--" ends the form or a line break opens
  // another part.
  std::size_t at = delimiter.size();
  while (true) {
    if (body.substr(at, 2) == "--")
      return parts;  // the closing delimiter
    if (body.substr(at, 2) != "\r\n")
      return std::nullopt;
    at += 2;
    const std::size_t head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos)
      return std::nullopt;
    FormPart part;
    std::string_view head = body.substr(at, head_end - at);
    bool named = false;
    while (!head.empty()) {
      const std::size_t eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      // The last header line has no line break of its own, because head stops before the blank
      // line; head then becomes empty and the loop ends.
      head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos)
        return std::nullopt;
      const std::string name = lower(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
      if (name == "content-disposition") {
        if (lower(value.substr(0, value.find(';'))) != "form-data")
          return std::nullopt;
        auto part_name = parameter(value, "name");
        if (!part_name)
          return std::nullopt;
        part.name = *part_name;
        part.filename = parameter(value, "filename");
        named = true;
      } else if (name == "content-type") {
        part.content_type = std::string(value);
      }
    }
    if (!named)
      return std::nullopt;
    const std::size_t content = head_end + 4;
    // The line break before a delimiter belongs to the delimiter and not to the content. For an
    // empty part next equals content, and the body is an empty string.
    const std::size_t next = body.find("\r\n" + delimiter, content);
    if (next == std::string_view::npos)
      return std::nullopt;
    part.body = std::string(body.substr(content, next - content));
    parts.push_back(std::move(part));
    at = next + 2 + delimiter.size();
  }
}

std::optional<Scripted> FakeFiles::handle(const LoggedRequest &request) {
  const std::string path = request.path();
  std::lock_guard lock(mutex_);
  if (request.method == "POST" && path == "/api/v1/files") {
    auto parts = parse_multipart(request.header("Content-Type").value_or(""), request.body);
    if (!parts)
      return json_reply(400, R"({"error":"That upload was not a form."})");
    // When several parts are named "file", the last one is stored, while uploads_ keeps them all.
    const FormPart *file = nullptr;
    for (const auto &part : *parts) {
      if (part.name == "file")
        file = &part;
    }
    if (file == nullptr)
      return json_reply(400, R"({"error":"No file was sent."})");
    const std::int64_t id = next_id_++;
    // The body is copied here because file points into parts, which the next line moves away.
    files_[id] = file->body;
    uploads_.push_back({id, std::move(*parts)});
    return json_reply(200, R"({"file":{"id":)" + std::to_string(id) + R"(,"kind":"file"}})");
  }
  if (request.method == "GET" && path.starts_with("/files/")) {
    std::int64_t id = 0;
    const std::string_view digits = std::string_view(path).substr(7);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    const auto found = files_.find(id);
    // The whole rest of the path must be a number: "/files/12" finds id 12, while "/files/12x" and
    // "/files/" get a 404.
    if (ec != std::errc() || end != digits.data() + digits.size() || found == files_.end()) {
      return json_reply(404, R"({"error":"That file is not there."})");
    }
    Scripted reply;
    reply.status = 200;
    reply.body = found->second;
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    return reply;
  }
  if (request.method == "POST" && path == "/api/v1/search") {
    searches_.push_back(request.body);
    return json_reply(200, search_reply_);
  }
  if (request.method == "GET") {
    if (const auto list = lists_.find(path); list != lists_.end()) {
      return json_reply(200, list->second);
    }
  }
  return std::nullopt;
}

std::int64_t FakeFiles::add_file(std::string container) {
  std::lock_guard lock(mutex_);
  // Shares next_id_ with uploads, so a seeded file and an uploaded one cannot get the same id.
  const std::int64_t id = next_id_++;
  files_[id] = std::move(container);
  return id;
}

std::vector<FakeFiles::Upload> FakeFiles::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

void FakeFiles::set_search_reply(std::string json) {
  std::lock_guard lock(mutex_);
  search_reply_ = std::move(json);
}

void FakeFiles::set_list_reply(std::string path, std::string json) {
  std::lock_guard lock(mutex_);
  lists_[std::move(path)] = std::move(json);
}

std::vector<std::string> FakeFiles::search_bodies() const {
  std::lock_guard lock(mutex_);
  return searches_;
}

}  // namespace dwen::testing
