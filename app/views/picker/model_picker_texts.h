#pragma once
// The picker's fixed texts: category and tier labels, the subtitles of the
// model tiles and the labels of the option lists.
#include "models/ai_service_category.h"
#include "models/ai_service_type.h"
#include "models/video_model_tier.h"

#include <QString>
#include <QStringList>

namespace orvel::picker_texts {

QString categoryLabel(AIServiceCategory category); // "Video Generation"
QString tierLabel(VideoModelTier tier);            // "Best Value"
// "via " and the media service's web domain.
QString falAttribution();
// The subtitle's segments, before they are joined with " · ".
QStringList subtitleSegments(AIServiceType type);
QString subtitle(AIServiceType type);
// "4 seconds", one per value, in order.
QStringList durationLabels(const QList<int> &seconds);
// "1 image", "3 images".
QString imageCount(int n);
// "3 images per edit · " (the link text follows it).
QString variantLinePrefix(int n);

} // namespace orvel::picker_texts
