#pragma once
// The inventory's pie-chart window: one titled, tilted three-dimensional pie with a legend
// of colour boxes, texts and counts beside it, a percentage on every slice and a slice
// highlighted by a click. Every paint draws the whole client area into an ARGB bitmap and
// copies it in one step. The geometry is in free functions, so that it can be checked
// apart from any window.
//
// Angles are GDI+'s: clockwise degrees from the positive x axis. GUI thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/afx_wnd.h"
#include "platform/ui/gdiplus.h"

namespace pie_chart {

using pgr::ui::gdiplus::Argb;

// Channel by channel on R, G and B, alpha 255: c + (255 - c) a / 255 capped; c - c a / 255.
Argb Lighten(Argb colour, float amount);
Argb Darken(Argb colour, float amount);

// The sizes that follow the client area (WM_SIZE).
struct Metrics {
  int side = 150;         // the pie square's side S
  int left = 0, top = 0;  // the pie square's top-left corner
  int rightBound = 200;   // the pie area's right bound
  int legendGap = 20;     // legend right gap
  int rowHeight = 20;
  int boxWidth = 50;
  int rowGap = 10;
};
Metrics ComputeMetrics(int clientWidth, int clientHeight);

// The tilt's vertical squash d of a pie of side S.
float Squash(int side, float tilt);
// The point at true angle t on the tilted ellipse seen from its centre, in [0, 360).
float ProjectAngle(float trueDegrees, int side, float squash);
// The projected start and sweeps of slices of these true sweeps from `start`; a single
// slice of 360 keeps 360.
std::vector<float> ProjectSweeps(float start, const std::vector<float>& sweeps, int side,
                                 float squash, float* projectedStart);
// The front-wall parts (start, sweep) of a slice at projected angle a over w.
std::vector<std::pair<float, float>> WallParts(float a, float w);

}  // namespace pie_chart

class CWndPieChart : public CWnd {
  DECLARE_DYNAMIC(CWndPieChart)

 public:
  struct Slice {
    double value = 0;
    float fraction = 0;
    float sweep = 0;
    pie_chart::Argb colour = 0;
    pie_chart::Argb light = 0;
    pie_chart::Argb dark = 0;
    std::u16string legend;
    std::u16string label;
    float projectedSweep = 0;
    pgr::ui::gdiplus::Path wall;
    int selected = 0;
  };

  CWndPieChart();
  ~CWndPieChart() override;

  virtual BOOL CreateChart(const std::u16string& title, const RECT& rect, CWnd* parent, UINT id);

  // Null for an empty label, a label already there (case-sensitive) or a value not above 0.
  Slice* AddSlice(const std::u16string& label, const std::u16string& legend, pie_chart::Argb colour,
                  double value);
  void RemoveAllSlices();
  void SetTitle(const std::u16string& title);
  void SetBackgroundColour(pie_chart::Argb colour);
  void SetSoftGradient();
  void SetLegendPanelColour(pie_chart::Argb colour);
  void SetTilt(float degrees);

  const std::u16string& Title() const { return m_title; }
  double Total() const { return m_total; }
  const std::map<int, std::unique_ptr<Slice>>& Slices() const { return m_slices; }
  const pie_chart::Metrics& Metrics() const { return m_metrics; }
  pie_chart::Argb BackgroundColour() const { return m_background; }
  pie_chart::Argb GradientUpper() const { return m_gradientUpper; }
  float Tilt() const { return m_tilt; }
  // The whole chart as the window shows it.
  void Render(pgr::ui::gdiplus::Bitmap& bitmap);
  // The slice under a client point after the last paint; -1 for none.
  int SliceAt(int x, int y) const;

 protected:
  int OnCreate(LPCREATESTRUCT create);
  void OnSize(UINT type, int cx, int cy);
  void OnPaint();
  BOOL OnEraseBkgnd(CDC* dc);
  void OnLButtonDown(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

 private:
  void Recompute();
  pgr::ui::gdiplus::RectF TopEllipse() const;
  pgr::ui::gdiplus::RectF BottomEllipse() const;

  int m_nextId = 0;
  float m_start = 0;
  float m_projectedStart = 0;
  float m_tilt = 0;
  float m_depth = 0.5f;
  double m_total = 0;
  pie_chart::Metrics m_metrics;
  int m_clientWidth = 0;
  int m_clientHeight = 0;
  std::u16string m_fontFamily;
  int m_fontStyle = 0;
  pie_chart::Argb m_text = 0xFF000000;
  pie_chart::Argb m_panel = 0xFFFFFFFF;
  std::u16string m_longest;
  pie_chart::Argb m_background = 0xFFFFFFFF;
  pie_chart::Argb m_gradientUpper = 0xFFFFFFFF;
  pie_chart::Argb m_gradientLower = 0xFFFFFFFF;
  float m_lighten = 200;
  float m_darken = 10;
  std::u16string m_title;
  std::u16string m_titleFamily;
  int m_titleStyle = 0;
  pie_chart::Argb m_highlight = 0xFF6BE6FF;
  int m_showLabels = 1;
  std::map<int, std::unique_ptr<Slice>> m_slices;
};
