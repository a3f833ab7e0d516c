#pragma once
// A private X server (Xvfb) of a test's own, for what the shared one cannot
// show: several screens, or a screen of a chosen size. It picks a free display
// itself (-displayfd), keeps its state while clients come and go (-noreset),
// and ends with the object.

#include <string>
#include <vector>

namespace quillet::testing {

class TXServer {
public:
    // Starts Xvfb with one screen per entry of `screens` ("1280x1024x24") and
    // waits until it accepts clients; Name() is empty when that failed.
    explicit TXServer(const std::vector<std::string>& screens);
    ~TXServer();
    TXServer(const TXServer&) = delete;
    TXServer& operator=(const TXServer&) = delete;

    // The display (":N"); empty when the server did not start.
    [[nodiscard]] const std::string& Name() const noexcept { return name_; }
    // The display name of screen `screen` (":N.screen").
    [[nodiscard]] std::string Screen(int screen) const;

private:
    int pid_ = -1;
    std::string name_;
};

} // namespace quillet::testing
