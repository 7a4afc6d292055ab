// The file and list endpoints of a Dwen server for tests, to answer before (or without)
// FakeDwen:
//   POST /api/v1/files    multipart form data: a part "file" (the sealed container, file name
//                         "sealed") and a part "kind"; answers {"file":{"id":n}}
//   GET  /files/{id}      the stored container
//   POST /api/v1/search   records the request body, answers the set page
//   GET  /api/v1/saved, /api/v1/activity, /api/v1/threads   answer the set replies
// Safe to use from the test thread while the server thread serves.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dwen/testing/fake_server.hpp"

namespace dwen::testing {

struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string body;
};

// The parts of a multipart/form-data body, given the request's Content-Type; none when the
// type has no boundary or the body does not follow it.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type,
                                                     std::string_view body);

class FakeFiles {
 public:
  struct Upload {
    std::int64_t id = 0;
    std::vector<FormPart> parts;  // as received, in order
  };

  // One request; none when the path is not one of these endpoints.
  std::optional<Scripted> handle(const LoggedRequest &request);

  // Stores a container to be fetched by id; gives the id.
  std::int64_t add_file(std::string container);
  std::vector<Upload> uploads() const;

  void set_search_reply(std::string json);
  void set_list_reply(std::string path, std::string json);  // "/api/v1/saved", …
  std::vector<std::string> search_bodies() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, std::string> files_;
  std::vector<Upload> uploads_;
  std::int64_t next_id_ = 1;
  std::string search_reply_ = R"({"messages":[],"more":false,"page":0,"conversations":[]})";
  std::map<std::string, std::string> lists_ = {
      {"/api/v1/saved", R"({"items":[]})"},
      {"/api/v1/activity", R"({"items":[]})"},
      {"/api/v1/threads", R"({"threads":[]})"},
  };
  std::vector<std::string> searches_;
};

}  // namespace dwen::testing
