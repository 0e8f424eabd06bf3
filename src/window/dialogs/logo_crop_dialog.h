// The logo crop dialog: any picture the operator chooses becomes the workshop's round logo. The
// picture lies under a fixed circle in a square view; the operator drags it and sets the zoom
// until the circle shows what the logo should, then saves a 256 x 256 PNG whose corners are fully
// transparent. Modal for the program while open, never blocking its caller. UI thread only; the
// placement and the logo itself are pure functions beside it.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPoint>
#include <QSlider>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "delivery/settings_files.h"
#include "window/kit/dialogs.h"

namespace orvo::window {

inline constexpr int kCropView = 320;    // side of the square view
inline constexpr int kCropCircle = 200;  // diameter of the circle, centred in the view
inline constexpr double kCropStartCover = 1.15;
inline constexpr double kCropZoomMin = 0.4;
inline constexpr double kCropZoomMax = 3.0;
inline constexpr int kCropZoomStepsPerUnit = 20;  // the zoom moves in steps of 0.05

// Where the workshop profile's dialogs read and write, and who answers their boxes and questions.
struct ProfileDialogSeams {
  delivery::SettingsFolders folders = delivery::SettingsFolders::of_process();
  Dialogs* dialogs = nullptr;  // null: the program's Qt boxes
  // Asks for a picture and hands its path on; not called back when the operator cancels.
  // Empty: the toolkit's file dialog.
  std::function<void(QWidget* parent, std::function<void(const std::filesystem::path&)> chosen)>
      pick_picture;
};

// The zoom a picture starts at: its shorter side covers the circle with a margin, held to the
// slider's range and its steps (a side of 0 counts as 1).
double crop_start_zoom(QSize picture);
// The picture's size at a zoom: each side truncated, at least 1.
QSize crop_scaled_size(QSize picture, double zoom);
// The scaled picture's top-left corner in the view, its centre offset by whole pixels.
QPoint crop_placement(QSize scaled, double offset_x, double offset_y);
// What the view shows: the scaled picture on the dark ground, everything outside the circle
// dimmed, a blue ring on the circle's edge.
QImage crop_view_image(const QImage& scaled, double offset_x, double offset_y);
// The logo: the circle's square cut from the placed picture, resampled to the logo side, alpha a
// hard-edged inscribed disc. Where the picture was transparent or absent the disc is black (the
// colours are kept as blended over nothing).
QImage crop_round_logo(const QImage& scaled, double offset_x, double offset_y);

class LogoCropDialog : public QWidget {
 public:
  struct Opened {
    LogoCropDialog* dialog = nullptr;  // shown; deletes itself on close
    std::string error;                 // why the picture could not be opened
  };
  // Opens the picture first; when it cannot be read no window is made and the error comes back.
  // on_saved gets the stored logo's path.
  static Opened open(QWidget* owner, const std::filesystem::path& picture, ProfileDialogSeams seams,
                     std::function<void(const std::filesystem::path&)> on_saved = {});

  double zoom() const;
  void set_zoom(double zoom);
  double offset_x() const { return offset_x_; }
  double offset_y() const { return offset_y_; }
  QLabel* view() const { return view_; }
  QSlider* slider() const { return slider_; }
  // The buttons' actions.
  void save();
  void cancel();

 private:
  LogoCropDialog(QWidget* owner, QImage picture, ProfileDialogSeams seams,
                 std::function<void(const std::filesystem::path&)> on_saved);
  class View;
  void build();
  void fit_initial();
  const QImage& scaled();
  void redraw();
  void center();
  void drag_to(QPoint pos);
  Dialogs& dialogs();

  QImage picture_;
  ProfileDialogSeams seams_;
  std::function<void(const std::filesystem::path&)> on_saved_;
  double offset_x_ = 0;
  double offset_y_ = 0;
  QPoint last_;
  bool dragging_ = false;
  QImage scaled_;  // the picture at scaled_zoom_, kept while only the offsets change
  int scaled_steps_ = -1;
  QLabel* view_ = nullptr;
  QSlider* slider_ = nullptr;
};

}  // namespace orvo::window
