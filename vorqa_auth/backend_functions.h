/*
 * Holds plain string constants that callers convert to QString and pass as the first argument of a
 * RequestFunction. Each value repeats its identifier letter for letter, so a search for either
 * finds both. All have the same type, so the compiler notices neither a misspelt value nor a
 * constant used in place of another; such a mistake shows only when the call is made. As inline
 * constexpr variables they can be included in many source files and still be one definition.
 */
#pragma once
// The service's backend functions, by their wire names: the one place that spells them. Each runs
// through CreatorBackend's invoker with an ID token unless noted.

namespace vorqa::backend_functions {

// Desktop sign-in, without a token.
inline constexpr const char* startDesktopSignIn = "startDesktopSignIn";
inline constexpr const char* pollDesktopSignIn = "pollDesktopSignIn";
inline constexpr const char* getDesktopSession = "getDesktopSession";
inline constexpr const char* endDesktopSession = "endDesktopSession";
// Sent by the version check's own request, not by the invoker.
inline constexpr const char* getAppVersionPolicy = "getAppVersionPolicy";

inline constexpr const char* getDesktopWorkspace = "getDesktopWorkspace";
inline constexpr const char* getCreatorEntitlement = "getCreatorEntitlement";

inline constexpr const char* createCreatorProject = "createCreatorProject";
inline constexpr const char* updateCreatorProjectDetails = "updateCreatorProjectDetails";
inline constexpr const char* updateCreatorProjectRawSharing = "updateCreatorProjectRawSharing";
inline constexpr const char* copySharedProjectToPersonalSpace = "copySharedProjectToPersonalSpace";
inline constexpr const char* assignCreatorProjectClient = "assignCreatorProjectClient";
inline constexpr const char* createCreatorClient = "createCreatorClient";
inline constexpr const char* resolveMyAccountProfile = "resolveMyAccountProfile";
inline constexpr const char* registerAccountProfile = "registerAccountProfile";
inline constexpr const char* saveCreatorProfilePhoto = "saveCreatorProfilePhoto";
inline constexpr const char* saveCreatorInstagramSettings = "saveCreatorInstagramSettings";
inline constexpr const char* saveCreatorWatermarkSettings = "saveCreatorWatermarkSettings";

inline constexpr const char* beginCreatorProjectUpload = "beginCreatorProjectUpload";
inline constexpr const char* completeCreatorProjectUpload = "completeCreatorProjectUpload";
inline constexpr const char* getUploadScanStatus = "getUploadScanStatus";
inline constexpr const char* dismissFailedUpload = "dismissFailedUpload";

inline constexpr const char* createR2UploadUrl = "createR2UploadUrl";
// The multipart calls have names of their own beside the single-upload ones. completeR2Upload and
// completeR2MultipartUpload differ by one word, and swapping them still compiles.
inline constexpr const char* createR2MultipartUpload = "createR2MultipartUpload";
inline constexpr const char* getR2MultipartUploadStatus = "getR2MultipartUploadStatus";
inline constexpr const char* getR2MultipartUploadPartUrls = "getR2MultipartUploadPartUrls";
inline constexpr const char* completeR2Upload = "completeR2Upload";
inline constexpr const char* completeR2MultipartUpload = "completeR2MultipartUpload";

inline constexpr const char* getR2ProjectManifest = "getR2ProjectManifest";
inline constexpr const char* getR2FileUrl = "getR2FileUrl";

inline constexpr const char* listCreatorTrash = "listCreatorTrash";
inline constexpr const char* trashCreatorFile = "trashCreatorFile";
inline constexpr const char* restoreCreatorTrashItem = "restoreCreatorTrashItem";
inline constexpr const char* permanentlyDeleteCreatorTrashItem = "permanentlyDeleteCreatorTrashItem";
inline constexpr const char* emptyCreatorTrash = "emptyCreatorTrash";

inline constexpr const char* getUserConnections = "getUserConnections";
inline constexpr const char* getBlockPreservationPreview = "getBlockPreservationPreview";
inline constexpr const char* setUserBlock = "setUserBlock";
// Collections have their own trash names, separate from the listCreatorTrash group above; the two
// sets are easy to mix up.
inline constexpr const char* listTrashedCollections = "listTrashedCollections";
inline constexpr const char* trashCollection = "trashCollection";
inline constexpr const char* restoreTrashedCollection = "restoreTrashedCollection";

// {"latestOnly": true} answers {"latestId"}, the newest request's id.
inline constexpr const char* listMyCollectionEditingRequests = "listMyCollectionEditingRequests";

// ensureAcceptableUse sends an empty object and reads "accepted" and, when the user still has to
// agree, "version" from the answer.
inline constexpr const char* getAcceptableUseStatus = "getAcceptableUseStatus";
// Takes {"accepted": true, "version": ...}, where the version is the one getAcceptableUseStatus
// answered, or null when it gave none. It is sent only after the user has agreed in the dialog.
inline constexpr const char* acknowledgeAcceptableUse = "acknowledgeAcceptableUse";

inline constexpr const char* getCreatorProjectRecipients = "getCreatorProjectRecipients";
inline constexpr const char* removeCreatorProjectRecipient = "removeCreatorProjectRecipient";
inline constexpr const char* reportAbuse = "reportAbuse";
inline constexpr const char* updateCollectionEditingPhotoStatus = "updateCollectionEditingPhotoStatus";

} // namespace vorqa::backend_functions
