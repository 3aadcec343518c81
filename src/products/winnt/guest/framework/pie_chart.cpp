#include "products/winnt/guest/framework/pie_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/afx_gdi.h"

namespace gp = pgr::ui::gdiplus;

namespace pie_chart {

namespace {
constexpr double kPi = 3.14159265358979323846;
int Channel(Argb c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
Argb Compose(int r, int g, int b) {
  return 0xFF000000u | static_cast<Argb>(r) << 16 | static_cast<Argb>(g) << 8 | static_cast<Argb>(b);
}
float Normalised(float degrees) {
  float a = std::fmod(degrees, 360.0f);
  if (a < 0) a += 360.0f;
  return a;
}
}  // namespace

Argb Lighten(Argb colour, float amount) {
  auto one = [&](int c) { return std::min(255, static_cast<int>(c + (255 - c) * amount / 255.0f)); };
  return Compose(one(Channel(colour, 16)), one(Channel(colour, 8)), one(Channel(colour, 0)));
}

Argb Darken(Argb colour, float amount) {
  auto one = [&](int c) { return std::max(0, static_cast<int>(c - c * amount / 255.0f)); };
  return Compose(one(Channel(colour, 16)), one(Channel(colour, 8)), one(Channel(colour, 0)));
}

Metrics ComputeMetrics(int w, int h) {
  Metrics m;
  m.rightBound = 2 * w < 543 ? 180 : 2 * w / 3;
  m.legendGap = w / 20;
  m.left = 30;
  m.top = 60;
  const int available = m.rightBound - m.left;
  const int vertical = (h - 30) - m.top;
  m.side = std::max(150, available < vertical ? available : vertical);
  const int s = m.side;
  m.rowHeight = s >= 375 ? 25 : s / 15;
  m.boxWidth = std::min(s, 375) / 8;
  m.rowGap = s >= 360 ? 18 : s / 20;
  return m;
}

float Squash(int side, float tilt) { return static_cast<float>(side) * tilt / 180.0f; }

float ProjectAngle(float t, int side, float squash) {
  const double radians = t * kPi / 180.0;
  const double x = side / 2.0 * std::cos(radians);
  const double y = (side / 2.0 - squash) * std::sin(radians);
  return Normalised(static_cast<float>(std::atan2(y, x) * 180.0 / kPi));
}

std::vector<float> ProjectSweeps(float start, const std::vector<float>& sweeps, int side,
                                 float squash, float* projectedStart) {
  std::vector<float> projected;
  float boundary = start;
  float from = ProjectAngle(boundary, side, squash);
  if (projectedStart != nullptr) *projectedStart = from;
  for (const float sweep : sweeps) {
    boundary += sweep;
    const float to = ProjectAngle(boundary, side, squash);
    float w = Normalised(to - from);
    if (sweep >= 360.0f - 1e-4f) w = 360.0f;
    projected.push_back(w);
    from = to;
  }
  return projected;
}

std::vector<std::pair<float, float>> WallParts(float a, float w) {
  std::vector<std::pair<float, float>> parts;
  if (a >= 180) {
    if (a + w > 360) parts.emplace_back(0.0f, std::min(w - (360 - a), 180.0f));
  } else if (a + w <= 180) {
    parts.emplace_back(a, w);
  } else if (a + w <= 360) {
    parts.emplace_back(a, 180 - a);
  } else {
    parts.emplace_back(0.0f, w - (360 - a));
    parts.emplace_back(a, 180 - a);
  }
  return parts;
}

}  // namespace pie_chart

IMPLEMENT_DYNAMIC(CWndPieChart, CWnd)

BEGIN_MESSAGE_MAP(CWndPieChart, CWnd)
  ON_WM_CREATE()
  ON_WM_SIZE()
  ON_WM_PAINT()
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
END_MESSAGE_MAP()

CWndPieChart::CWndPieChart() = default;
CWndPieChart::~CWndPieChart() = default;

BOOL CWndPieChart::CreateChart(const std::u16string& title, const RECT& rect, CWnd* parent, UINT id) {
  m_title = title;
  return CreateEx(0, AfxRegisterWndClass(0), u"", WS_CHILD | WS_VISIBLE, rect.left, rect.top,
                  rect.right - rect.left, rect.bottom - rect.top, parent ? parent->GetSafeHwnd() : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

int CWndPieChart::OnCreate(LPCREATESTRUCT create) {
  ModifyStyle(0, WS_CLIPCHILDREN);
  return CWnd::OnCreate(create);
}

void CWndPieChart::Recompute() {
  if (m_total > 0) {
    for (auto& [id, slice] : m_slices) {
      slice->fraction = static_cast<float>(slice->value / m_total);
      slice->sweep = slice->fraction * 360.0f;
    }
  }
}

CWndPieChart::Slice* CWndPieChart::AddSlice(const std::u16string& label, const std::u16string& legend,
                                            pie_chart::Argb colour, double value) {
  if (label.empty() || !(value > 0)) return nullptr;
  for (const auto& [id, slice] : m_slices)
    if (slice->label == label) return nullptr;
  auto slice = std::make_unique<Slice>();
  slice->value = value;
  slice->colour = colour;
  slice->light = pie_chart::Lighten(colour, 120);
  slice->dark = pie_chart::Darken(colour, 10);
  slice->legend = legend;
  slice->label = label;
  Slice* made = slice.get();
  m_slices.emplace(m_nextId++, std::move(slice));
  m_total += value;
  if (legend.size() > m_longest.size()) m_longest = legend;
  Recompute();
  if (GetSafeHwnd() != nullptr) Invalidate(FALSE);
  return made;
}

void CWndPieChart::RemoveAllSlices() {
  m_slices.clear();
  if (GetSafeHwnd() == nullptr) return;
  m_nextId = 0;
  m_total = 0;
  m_start = 0;
  m_projectedStart = 0;
  m_longest.clear();
  Invalidate(FALSE);
}

void CWndPieChart::SetTitle(const std::u16string& title) {
  m_title = title;
  if (GetSafeHwnd() != nullptr) Invalidate(FALSE);
}

void CWndPieChart::SetBackgroundColour(pie_chart::Argb colour) {
  m_background = colour;
  m_gradientLower = pie_chart::Darken(colour, m_darken);
  m_gradientUpper = pie_chart::Lighten(colour, m_lighten);
  if (GetSafeHwnd() != nullptr) Invalidate(FALSE);
}

void CWndPieChart::SetSoftGradient() {
  m_lighten = 80;
  m_gradientUpper = pie_chart::Lighten(m_background, 80);
  if (GetSafeHwnd() != nullptr) Invalidate(FALSE);
}

void CWndPieChart::SetLegendPanelColour(pie_chart::Argb colour) {
  m_panel = colour;
  if (GetSafeHwnd() != nullptr) Invalidate(FALSE);
}

void CWndPieChart::SetTilt(float degrees) {
  m_tilt = degrees;
  if (GetSafeHwnd() != nullptr) Invalidate(FALSE);
}

void CWndPieChart::OnSize(UINT, int cx, int cy) {
  m_clientWidth = cx;
  m_clientHeight = cy;
  m_metrics = pie_chart::ComputeMetrics(cx, cy);
}

BOOL CWndPieChart::OnEraseBkgnd(CDC*) { return TRUE; }  // the paint covers everything

gp::RectF CWndPieChart::TopEllipse() const {
  const float s = static_cast<float>(m_metrics.side);
  const float d = pie_chart::Squash(m_metrics.side, m_tilt);
  return gp::RectF{static_cast<float>(m_metrics.left), m_metrics.top + d - m_depth * d / 2, s, s - 2 * d};
}

gp::RectF CWndPieChart::BottomEllipse() const {
  gp::RectF r = TopEllipse();
  r.y += m_depth * pie_chart::Squash(m_metrics.side, m_tilt);
  return r;
}

void CWndPieChart::Render(gp::Bitmap& bitmap) {
  gp::Graphics g(bitmap);
  const float width = static_cast<float>(std::max(300, m_clientWidth));
  const float height = static_cast<float>(std::max(150, m_clientHeight));
  g.FillRectangleGradient(gp::RectF{0, 0, width, height}, m_gradientUpper, gp::PointF{0, 0},
                          m_gradientLower, gp::PointF{width, height});
  const float titlePoints = m_clientHeight < 200 ? m_clientHeight / 10.0f : 20.0f;
  g.DrawString(m_title, gp::Font{m_titleFamily, std::max(1.0f, titlePoints), m_titleStyle},
               gp::RectF{0, 10, static_cast<float>(m_clientWidth), height}, m_text, gp::kTextCenter);
  if (m_slices.empty()) return;

  const int s = m_metrics.side;
  const float d = pie_chart::Squash(s, m_tilt);
  std::vector<float> sweeps;
  for (const auto& [id, slice] : m_slices) sweeps.push_back(slice->sweep);
  const std::vector<float> projected = pie_chart::ProjectSweeps(m_start, sweeps, s, d, &m_projectedStart);
  {
    std::size_t i = 0;
    for (auto& [id, slice] : m_slices) slice->projectedSweep = projected[i++];
  }
  const gp::RectF top = TopEllipse();
  const gp::RectF bottom = BottomEllipse();

  // Side walls of the front half.
  float a = m_projectedStart;
  for (auto& [id, slice] : m_slices) {
    if (a >= 360) a -= 360;
    const float w = slice->projectedSweep;
    slice->wall.Reset();
    for (const auto& [start, sweep] : pie_chart::WallParts(a, w)) {
      gp::Path wall;
      wall.AddArc(bottom, start, sweep);
      wall.AddArc(top, start + sweep, -sweep);
      wall.CloseFigure();
      g.FillPathGradient(wall, slice->light, gp::PointF{0, top.y + top.height / 2}, slice->dark,
                         gp::PointF{0, bottom.y + bottom.height});
      g.DrawPath(wall, slice->colour, 0.5f);
      if (slice->selected) {
        g.FillPath(wall, (m_highlight & 0x00FFFFFFu) | (100u << 24));
        g.DrawPath(wall, m_highlight, 1);
      }
      slice->wall.AddPath(wall);
    }
    a += w;
  }
  // Top faces.
  a = m_projectedStart;
  for (auto& [id, slice] : m_slices) {
    gp::Path face;
    face.AddPie(top, a, slice->projectedSweep);
    g.FillPathGradient(face, slice->dark, gp::PointF{0, top.y}, slice->light,
                       gp::PointF{0, top.y + top.height});
    g.DrawPath(face, slice->colour, 0.2f);
    if (slice->selected) {
      g.FillPath(face, (m_highlight & 0x00FFFFFFu) | (100u << 24));
      g.DrawPath(face, m_highlight, 1);
    }
    a += slice->projectedSweep;
  }

  // Legend.
  const float legendPoints = s >= 275 ? 11.0f : s / 25.0f;
  const gp::Font legendFont{m_fontFamily, std::max(1.0f, legendPoints), m_fontStyle};
  const int p = m_metrics.left + s;
  const int pitch = m_metrics.rowHeight + m_metrics.rowGap;
  const int rows = static_cast<int>(m_slices.size());
  const int total = rows * pitch;
  int y = total < s ? m_metrics.top + (s - total) / 2 : m_metrics.top;
  const float boxX = static_cast<float>(p + p / 10);
  const float textX = static_cast<float>(p + 10 + p / 10 + m_metrics.boxWidth);
  const float rightLimit = static_cast<float>(m_clientWidth - m_metrics.legendGap);
  const float textWidth = std::min(g.MeasureString(m_longest, legendFont).width, rightLimit - textX);
  const float countX = textX + textWidth + p / 30.0f;
  const float countWidth = std::min(g.MeasureString(u"100.00%", legendFont).width, rightLimit - countX);
  const int visible = std::min(total, s);
  g.FillRectangle(gp::RectF{countX, y - m_metrics.rowGap / 2.0f, std::max(0.0f, countWidth),
                            static_cast<float>(visible + m_metrics.rowGap)},
                  m_panel);
  for (auto& [id, slice] : m_slices) {
    if (y + m_metrics.rowHeight > m_metrics.top + s) break;
    const gp::RectF box{boxX, static_cast<float>(y), static_cast<float>(m_metrics.boxWidth),
                        static_cast<float>(m_metrics.rowHeight)};
    g.FillRectangle(box, slice->colour);
    g.DrawRectangle(box, pie_chart::Lighten(slice->colour, 200), 2);
    g.DrawString(slice->legend, legendFont,
                 gp::RectF{textX, static_cast<float>(y), std::max(0.0f, textWidth),
                           static_cast<float>(m_metrics.rowHeight)},
                 m_text, gp::kTextLineLimit);
    // "  % 5u": the blank flag means nothing for an unsigned number.
    char count[32];
    std::snprintf(count, sizeof count, "  %5u", static_cast<unsigned>(slice->value));
    std::u16string countText;
    for (const char* c = count; *c != 0; ++c) countText += static_cast<char16_t>(*c);
    g.DrawString(countText, legendFont,
                 gp::RectF{countX, static_cast<float>(y), std::max(0.0f, countWidth),
                           static_cast<float>(m_metrics.rowHeight)},
                 m_text, gp::kTextLineLimit);
    const float line = static_cast<float>(y + m_metrics.rowHeight + m_metrics.rowGap / 2);
    g.DrawLine(gp::PointF{countX, line}, gp::PointF{countX + countWidth, line},
               pie_chart::Lighten(m_panel, 200), 1);
    y += pitch;
  }

  // Percentages at the middle of each slice's true range.
  if (m_showLabels) {
    const float labelPoints = s >= 275 ? 11.0f : std::max(7.0f, s / 25.0f);
    const gp::Font labelFont{m_fontFamily, labelPoints, m_fontStyle};
    const float cx = m_metrics.left + s / 2.0f;
    const float cy = top.y + top.height / 2;
    const float radius = static_cast<float>(2 * s / 5);
    float t = m_start;
    for (auto& [id, slice] : m_slices) {
      const double m = (t + slice->sweep / 2) * 3.14159265358979323846 / 180.0;
      char percent[32];
      std::snprintf(percent, sizeof percent, "%.2f%%", slice->fraction * 100.0);
      std::u16string text;
      for (const char* c = percent; *c != 0; ++c) text += static_cast<char16_t>(*c);
      const gp::RectF size = g.MeasureString(text, labelFont);
      const float x = cx + radius * static_cast<float>(std::cos(m));
      const float yy = cy + (radius - 0.8f * d) * static_cast<float>(std::sin(m));
      g.DrawString(text, labelFont, gp::RectF{x - size.width / 2, yy - size.height / 2, size.width + 2, size.height},
                   m_text, 0);
      t += slice->sweep;
    }
  }
}

void CWndPieChart::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  gp::Bitmap bitmap(client.Width(), client.Height());
  Render(bitmap);
  bitmap.DrawOnDC(dc.m_hDC, 0, 0);
}

int CWndPieChart::SliceAt(int x, int y) const {
  const gp::PointF point{static_cast<float>(x), static_cast<float>(y)};
  const gp::RectF top = TopEllipse();
  float a = m_projectedStart;
  for (const auto& [id, slice] : m_slices) {
    gp::Path face;
    face.AddPie(top, a, slice->projectedSweep);
    if (face.IsVisible(point) || slice->wall.IsVisible(point)) return id;
    a += slice->projectedSweep;
  }
  return -1;
}

void CWndPieChart::OnLButtonDown(UINT flags, CPoint point) {
  const gp::PointF at{static_cast<float>(point.x), static_cast<float>(point.y)};
  const gp::RectF top = TopEllipse();
  float a = m_projectedStart;
  for (auto& [id, slice] : m_slices) {
    gp::Path face;
    face.AddPie(top, a, slice->projectedSweep);
    slice->selected = face.IsVisible(at) || slice->wall.IsVisible(at) ? 1 : 0;
    a += slice->projectedSweep;
  }
  Invalidate(FALSE);
  CWnd::OnLButtonDown(flags, point);
}
