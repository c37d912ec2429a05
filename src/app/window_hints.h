#pragma once
// Tooltips where a new user looks for one: what the length box and the count ask for, what the
// export buttons write, and which job each job button starts before the address it asks.

namespace dh {

class MainWindow;

// Call once the jobs' addresses are on their buttons: each gets its job's name in front.
void ShowControlHints(MainWindow& window);

}  // namespace dh
