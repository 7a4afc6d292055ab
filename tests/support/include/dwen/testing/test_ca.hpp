#pragma once

#include <filesystem>
#include <string>

namespace dwen::testing {

// A certificate authority made at test time, and one server certificate it issued for
// 127.0.0.1 and localhost. Everything is P-256 and valid from an hour ago for a day.
class TestCa {
 public:
  TestCa();

  const std::string &ca_pem() const { return ca_pem_; }
  const std::string &server_cert_pem() const { return server_cert_pem_; }
  const std::string &server_key_pem() const { return server_key_pem_; }

  // Writes the CA certificate as PEM to the file and gives its path.
  std::filesystem::path write_ca(const std::filesystem::path &file) const;

 private:
  std::string ca_pem_;
  std::string server_cert_pem_;
  std::string server_key_pem_;
};

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string *value);
  ScopedEnv(std::string name, const std::string &value) : ScopedEnv(std::move(name), &value) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace dwen::testing
