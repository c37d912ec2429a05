#pragma once
// A fresh window and its toolkit for each test, on Qt's offscreen platform; the toolkit's end
// keeps the test process.

#include <gtest/gtest.h>

#include <memory>

#include "app/main_window.h"
#include "app/qt_toolkit.h"

namespace dh {

class WindowFixture : public testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>();
    toolkit_ = std::make_unique<QtToolkit>(*window_, false);
    window_->show();
  }
  void TearDown() override {
    toolkit_.reset();
    window_.reset();
  }

  MainWindow& Window() { return *window_; }
  QtToolkit& Toolkit() { return *toolkit_; }

  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<QtToolkit> toolkit_;
};

}  // namespace dh
