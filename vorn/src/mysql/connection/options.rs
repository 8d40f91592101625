//! Connection options, parsed from a `mysql://` URL by the C++ client (the
//! same parser and rules the query macros use).

use std::ptr::NonNull;
use std::str::FromStr;

use super::{ffi, take_error};
use crate::error::Error;

/// Where and how to connect: host or Unix socket, user, password, database,
/// TLS mode and certificates, character set, statement cache capacity, ...,
/// all from a URL such as
/// `mysql://user:password@host:3306/database?ssl-mode=VERIFY_IDENTITY`.
///
/// ```
/// let options: vorn::mysql::MySqlConnectOptions =
///     "mysql://root@localhost/shop?statement-cache-capacity=10".parse()?;
/// assert!("mysql://root@localhost/shop?ssl-mode=sometimes"
///     .parse::<vorn::mysql::MySqlConnectOptions>()
///     .is_err());
/// # Ok::<(), vorn::Error>(())
/// ```
pub struct MySqlConnectOptions {
    raw: NonNull<ffi::VornOptions>,
}

// SAFETY: the options are immutable after parsing and the C interface may
// be called from any thread.
unsafe impl Send for MySqlConnectOptions {}
// SAFETY: as above; nothing mutates them through `&self`.
unsafe impl Sync for MySqlConnectOptions {}

impl MySqlConnectOptions {
    pub(crate) fn raw(&self) -> *const ffi::VornOptions {
        self.raw.as_ptr()
    }

    /// These options naming another database (`None`: no database).
    pub(crate) fn with_database(&self, database: Option<&str>) -> Result<Self, Error> {
        let name = database.unwrap_or("");
        let mut error = ffi::VornError::empty();
        // SAFETY: the handle is live and the name's bytes valid for the call,
        // which copies both.
        let raw = unsafe {
            ffi::vorn_options_with_database(
                self.raw.as_ptr(),
                name.as_ptr(),
                name.len(),
                &mut error,
            )
        };
        match NonNull::new(raw) {
            Some(raw) => Ok(MySqlConnectOptions { raw }),
            None => Err(take_error(error)),
        }
    }

    /// The options of `DATABASE_URL` for the crate at `manifest_dir`, found
    /// as the query macros find it (the environment, else the `.env` file);
    /// `None` when it is set nowhere.
    pub(crate) fn from_env(manifest_dir: &std::path::Path) -> Result<Option<Self>, Error> {
        use std::os::unix::ffi::OsStrExt as _;
        let dir = manifest_dir.as_os_str().as_bytes();
        let mut raw = std::ptr::null_mut();
        let mut error = ffi::VornError::empty();
        // SAFETY: the path bytes are valid for the call; on 1 the runtime
        // hands over a new options handle, which we own from here.
        match unsafe { ffi::vorn_options_from_env(dir.as_ptr(), dir.len(), &mut raw, &mut error) } {
            1 => Ok(NonNull::new(raw).map(|raw| MySqlConnectOptions { raw })),
            0 => Ok(None),
            _ => Err(take_error(error)),
        }
    }
}

impl FromStr for MySqlConnectOptions {
    type Err = Error;

    fn from_str(url: &str) -> Result<Self, Error> {
        let mut error = ffi::VornError::empty();
        // SAFETY: the URL bytes are valid for the call; the runtime copies them.
        let raw = unsafe { ffi::vorn_options_parse(url.as_ptr(), url.len(), &mut error) };
        match NonNull::new(raw) {
            Some(raw) => Ok(MySqlConnectOptions { raw }),
            None => Err(take_error(error)),
        }
    }
}

impl Clone for MySqlConnectOptions {
    fn clone(&self) -> Self {
        // SAFETY: the handle is live.
        let raw = unsafe { ffi::vorn_options_clone(self.raw.as_ptr()) };
        MySqlConnectOptions {
            raw: NonNull::new(raw).expect("out of memory cloning connection options"),
        }
    }
}

impl Drop for MySqlConnectOptions {
    fn drop(&mut self) {
        // SAFETY: freed once.
        unsafe { ffi::vorn_options_free(self.raw.as_ptr()) };
    }
}

/// Shows nothing of the options: they may hold a password.
impl std::fmt::Debug for MySqlConnectOptions {
    fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result {
        f.debug_struct("MySqlConnectOptions")
            .finish_non_exhaustive()
    }
}
