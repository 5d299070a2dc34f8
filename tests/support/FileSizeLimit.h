// Lowers the file size limit (RLIMIT_FSIZE) of this process, so that writes beyond it fail
// the way they do on a full disk (short write, then EFBIG); child processes started meanwhile
// inherit the limit. Works for root too. SIGXFSZ is ignored while the limit stands.
//
// Lifecycle: the limit holds from construction to destruction, which restores the old limit
// and the old SIGXFSZ handler.
#pragma once

class FileSizeLimit {
  public:
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    unsigned long long oldSoft_ = 0;
    void (*oldHandler_)(int) = nullptr;
};
