#pragma once
// What the bench is doing, on one line of standard error, when that is a
// terminal; the tables go to standard output.

namespace swathnote::bench {

class Progress {
  public:
    Progress();
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    [[gnu::format(printf, 2, 3)]] void show(const char* format, ...);
    void clear();

  private:
    bool shown_;
};

}  // namespace swathnote::bench
