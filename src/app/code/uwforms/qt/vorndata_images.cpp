// The picture strips built into the framework as toolkit resources (":/png/<number>.png").
#include <QByteArray>
#include <QFile>
#include <QString>

#include "uwforms/vorndata_images.h"

static void InitStripResources() { Q_INIT_RESOURCE(vorn_png); }

namespace vorn {

std::unique_ptr<TPicture> UILoadStripPicture(int32_t id) {
  static const bool ready = (InitStripResources(), true);
  (void)ready;
  QFile file(QStringLiteral(":/png/%1.png").arg(id));
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  QByteArray bytes = file.readAll();
  return TPicture::FromBytes(
      {reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())});
}

}  // namespace vorn
