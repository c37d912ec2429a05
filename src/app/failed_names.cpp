#include "app/failed_names.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "json/qt_text.h"

namespace dh {

JobRunPtr FailedNames::Latest(JobKind kind) const {
  switch (kind) {
    case JobKind::Collect:
      return context_.collectorRun.load();
    case JobKind::Availability:
      return context_.availabilityRun.load();
    case JobKind::Filing:
      return context_.filingRun.load();
  }
  return nullptr;
}

void FailedNames::Note(const JobRun& run, const std::string& name) {
  const JobRunPtr latest = Latest(run.kind);
  if (latest.get() != &run) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Kept& kept = kept_[run.kind];
  if (kept.run.lock() != latest) kept = {latest, {}};
  kept.names.push_back(name);
}

std::vector<std::string> FailedNames::OfLatestRun(JobKind kind) const {
  const JobRunPtr latest = Latest(kind);
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = kept_.find(kind);
    if (!latest || it == kept_.end() || it->second.run.lock() != latest) return {};
    names = it->second.names;
  }
  // The workers fail in any order; the user pastes them back beside the list they came from.
  const NameListPtr input = kind == JobKind::Filing ? context_.state.FilingNames.load()
                                                    : context_.state.AvailabilityNames.load();
  std::unordered_map<std::string_view, std::size_t> place;
  for (std::size_t k = input->size(); k-- > 0;) place[(*input)[k]] = k;
  const auto placeOf = [&place, &input](const std::string& name) {
    const auto found = place.find(name);
    return found == place.end() ? input->size() : found->second;
  };
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return placeOf(a) < placeOf(b);
  });
  return names;
}

void AddCopyFailedNames(QPlainTextEdit* list, std::function<std::vector<std::string>()> names) {
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(list, &QWidget::customContextMenuRequested, list,
                   [list, names = std::move(names)](const QPoint& at) {
                     QMenu* menu = list->createStandardContextMenu(at);
                     menu->setAttribute(Qt::WA_DeleteOnClose);
                     menu->addSeparator();
                     QAction* copy = menu->addAction(QString::fromUtf8(kCopyFailedNames));
                     QString lines;
                     for (const std::string& name : names()) lines += AnsiToQString(name) + "\n";
                     copy->setEnabled(!lines.isEmpty());
                     QObject::connect(copy, &QAction::triggered, list,
                                      [lines] { QGuiApplication::clipboard()->setText(lines); });
                     // Not exec(): the window's steps for the workers go on while it is open.
                     menu->popup(list->viewport()->mapToGlobal(at));
                   });
}

}  // namespace dh
