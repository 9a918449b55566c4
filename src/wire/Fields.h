#pragma once

namespace zabros::wire {

/// The names of the form fields of the gateway's requests.
namespace field {
inline constexpr const char *kCompressed = "z"; ///< "true": the zlib answer (SELECT only)
inline constexpr const char *kDatabase = "db";  ///< a name of the gateway's list
inline constexpr const char *kUser = "u";
inline constexpr const char *kPassword = "p";
inline constexpr const char *kStatement = "q"; ///< repeated in a batch
inline constexpr const char *kGuard = "guard"; ///< a batch's SELECT that must find no row
} // namespace field

} // namespace zabros::wire
