// A file, a file system and a link that forward every call to another one,
// so that a test overrides only the calls it watches or makes fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"

namespace vesk::support {

class ForwardingFile : public platform::File {
 public:
  explicit ForwardingFile(std::unique_ptr<platform::File> inner) : inner_(std::move(inner)) {}
  int read(void* buf, size_t n, size_t& got) override { return inner_->read(buf, n, got); }
  int write(const void* buf, size_t n) override { return inner_->write(buf, n); }
  int seek(uint64_t pos) override { return inner_->seek(pos); }
  uint64_t size() override { return inner_->size(); }
  int close() override { return inner_->close(); }

 private:
  std::unique_ptr<platform::File> inner_;
};

class ForwardingFileSystem : public platform::FileSystem {
 public:
  explicit ForwardingFileSystem(std::unique_ptr<platform::FileSystem> inner)
      : inner_(std::move(inner)) {}
  using platform::FileSystem::open;
  int open(const std::string& path, uint8_t fileMode, std::unique_ptr<platform::File>& out,
           platform::Links links) override {
    return inner_->open(path, fileMode, out, links);
  }
  int create(const std::string& path, std::unique_ptr<platform::File>& out) override {
    return inner_->create(path, out);
  }
  int append(const std::string& path, std::string_view data) override {
    return inner_->append(path, data);
  }
  int replace(const std::string& path, std::string_view data) override {
    return inner_->replace(path, data);
  }
  int rename(const std::string& from, const std::string& to) override {
    return inner_->rename(from, to);
  }
  int remove(const std::string& path) override { return inner_->remove(path); }
  int tryLock(const std::string& path, std::unique_ptr<platform::FileLockHandle>& out) override {
    return inner_->tryLock(path, out);
  }
  bool exists(const std::string& path) override { return inner_->exists(path); }
  void takeAsGiven(const std::string& path) override { inner_->takeAsGiven(path); }
  std::string currentDir() override { return inner_->currentDir(); }
  int changeDir(const std::string& path) override { return inner_->changeDir(path); }
  std::string fullPath(const std::string& path) override { return inner_->fullPath(path); }
  std::string hostPath(const std::string& path) override { return inner_->hostPath(path); }

 private:
  std::unique_ptr<platform::FileSystem> inner_;
};

class ForwardingLink : public platform::Link {
 public:
  explicit ForwardingLink(std::unique_ptr<platform::Link> inner) : inner_(std::move(inner)) {}
  uint16_t status() override { return inner_->status(); }
  void transmit(const uint8_t* data, size_t n) override { inner_->transmit(data, n); }
  int receive() override { return inner_->receive(); }
  void flush() override { inner_->flush(); }
  void purgeOutput() override { inner_->purgeOutput(); }
  void setBreak(bool on) override { inner_->setBreak(on); }
  void setDtr(bool raise) override { inner_->setDtr(raise); }
  uint32_t lineSpeed() const override { return inner_->lineSpeed(); }
  int waitFd() const override { return inner_->waitFd(); }
  bool gaveUp() const override { return inner_->gaveUp(); }
  bool dropsLine() const override { return inner_->dropsLine(); }
  std::string inheritForm() const override { return inner_->inheritForm(); }
  void setCodePageTranslation(bool enabled) override { inner_->setCodePageTranslation(enabled); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<platform::Link> inner_;
};

}  // namespace vesk::support
