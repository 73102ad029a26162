#version 320 es
// The world grid. The painter fills the grid rectangle in world units under the world transform; vWorld is
// the fragment's position there, so the lines sit on multiples of the cell size whatever the pan. The
// program evaluates this same function on the CPU (GridShaderFill), uniform for uniform.

precision highp float;

uniform float uScale;       // 0: screen pixels per world unit
uniform float uCell;        // 1: cell size, world units
uniform float uMajorEvery;  // 2: cells per major line
uniform float uMinorWidth;  // 3: world units
uniform float uMajorWidth;  // 4: world units
uniform float uFadeFull;    // 5: screen pixels per cell from which minor lines show fully
uniform float uFadeGone;    // 6: screen pixels per cell at which they have faded out
uniform vec4 uMinorColor;   // 7-10: straight RGBA, 0..1
uniform vec4 uMajorColor;   // 11-14

in vec2 vWorld;
out vec4 fragColor;

// Share of the pixel footprint [p - px/2, p + px/2] covered by bands `width` wide on multiples of `period`.
float lineCover(float p, float px, float period, float width) {
    float lo = p - 0.5 * px;
    float hi = p + 0.5 * px;
    float covered = 0.0;
    for (float n = ceil((lo - 0.5 * width) / period); n * period - 0.5 * width < hi; n += 1.0) {
        float c = n * period;
        covered += max(0.0, min(hi, c + 0.5 * width) - max(lo, c - 0.5 * width));
    }
    return min(1.0, covered / px);
}

void main() {
    vec2 px = fwidth(vWorld);
    float majorPeriod = uCell * uMajorEvery;
    float minorX = lineCover(vWorld.x, px.x, uCell, uMinorWidth);
    float minorY = lineCover(vWorld.y, px.y, uCell, uMinorWidth);
    float majorX = lineCover(vWorld.x, px.x, majorPeriod, uMajorWidth);
    float majorY = lineCover(vWorld.y, px.y, majorPeriod, uMajorWidth);
    // A vertical and a horizontal band cover their union of the pixel.
    float minorCover = minorX + minorY - minorX * minorY;
    float majorCover = majorX + majorY - majorX * majorY;
    float fade = smoothstep(uFadeGone, uFadeFull, uScale * uCell);
    float a1 = minorCover * uMinorColor.a * fade;
    float a2 = majorCover * uMajorColor.a;
    // Major over minor, premultiplied.
    vec3 rgb = uMajorColor.rgb * a2 + uMinorColor.rgb * a1 * (1.0 - a2);
    fragColor = vec4(rgb, a2 + a1 * (1.0 - a2));
}
