from collections.abc import Callable
from typing import Any, SupportsIndex, final

__all__ = ["loads", "loadb", "dumps", "dumpb", "Fragment"]

def loads(
    json: str | bytes,
    *,
    object_hook: Callable[[dict[str, Any]], Any] | None = None,
    depth_limit: SupportsIndex | None = None,
) -> Any: ...
def loadb(
    json: str | bytes,
    *,
    object_hook: Callable[[dict[str, Any]], Any] | None = None,
    depth_limit: SupportsIndex | None = None,
) -> Any: ...
def dumps(
    value: object,
    *,
    object_hook: Callable[[Any], object] | None = None,
    check_circular: bool = True,
) -> str: ...
def dumpb(
    value: object,
    *,
    object_hook: Callable[[Any], object] | None = None,
    check_circular: bool = True,
) -> bytes: ...
@final
class Fragment:
    def __new__(
        cls,
        bytes: bytes,
        *,
        validate: bool = True,
        depth_limit: SupportsIndex | None = None,
    ) -> Fragment: ...
