#pragma once
// Every key the application keeps in the secure store.
namespace orvel::storage_keys {

inline constexpr const char *kSettingsData = "settings_data";
inline constexpr const char *kAllConversations = "conv_all";
// The conversations of a run that could not read "conv_all", until merged.
inline constexpr const char *kUnsavedConversations = "conv_unsaved";
// The conversations changed since "conv_all" was last written (the quit's,
// a streaming reply's, a failed save's), until a start merges them.
inline constexpr const char *kRecentConversations = "conv_recent";
// The keys of the run records ("conv_run_" + the run's UTC start) not yet
// merged into "conv_all", as a JSON array.
inline constexpr const char *kRunRecords = "conv_runs";
// The conversations of a run that could read neither "conv_all" nor
// "conv_unsaved", until merged.
inline constexpr const char *kRunRecordPrefix = "conv_run_"; // + UTC start
inline constexpr const char *kCurrentConversationId = "currentConversationId";
inline constexpr const char *kSelectedServiceName = "selected_service_name";
inline constexpr const char *kVideoSettings = "prefs_video_settings";
inline constexpr const char *kLegacyConversations = "legacy_conversations";
inline constexpr const char *kChatHistory = "chatHistory";
inline constexpr const char *kOnboardingComplete = "prefs_onboarding_complete";
inline constexpr const char *kConsentDialogShown = "prefs_consent_dialog_shown";
inline constexpr const char *kSentryConsent = "prefs_sentry_consent";
inline constexpr const char *kLastSelectedModel = "prefs_last_selected_model";
inline constexpr const char *kUserId = "user_id";
inline constexpr const char *kMigrationCompleted = "migration_completed_v2";
inline constexpr const char *kWalPending = "_wal_pending";
// The hash of the write-ahead record replayed, until the record has gone.
inline constexpr const char *kWalReplayed = "_wal_replayed";
inline constexpr const char *kRemoteModelLastUpdate = "remote_model_last_update";
inline constexpr const char *kRemoteModelFirstLaunchDone = "remote_model_first_launch_done";
inline constexpr const char *kClaudeModelsLastUpdate = "claude_models_last_update";
inline constexpr const char *kModelSelectorVideoHintShown = "ai_model_selector_video_hint_shown";
inline constexpr const char *kModelSelectorImageEditExpanded = "ai_model_selector_image_edit_expanded";

// Prefixed families: the prefix followed by a name.
inline constexpr const char *kCachePrefix = "cache_";
inline constexpr const char *kAuthPrefix = "auth_";
inline constexpr const char *kCategoryExpandedPrefix = "ai_model_selector_category_expanded_"; // + category
inline constexpr const char *kVideoSubgroupExpandedPrefix = "video_subgroup_expanded_";        // + tier
// A "conv_all" that read but did not decode, kept as it was.
inline constexpr const char *kUnreadableConversationsPrefix = "conv_all_unreadable_"; // + UTC time

// Names used with the cache and account prefixes.
inline constexpr const char *kRemoteModelCache = "remote_model_cache";
inline constexpr const char *kClaudeModelsCache = "claude_models_cache";
inline constexpr const char *kDeviceId = "device_id";
inline constexpr const char *kLinkedEmail = "linked_email";
inline constexpr const char *kEmailVerified = "email_verified";

} // namespace orvel::storage_keys
