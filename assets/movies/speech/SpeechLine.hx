import flash.display.Shape;
import flash.display.Sprite;
import flash.text.TextField;
import flash.text.TextFormat;
import SpeechFrame.SpeechBox;

/**
	One box: a rounded panel with the name (bold, in the name's colour) over the text, and for a
	bubble a tail under it that points at the speaker's head. Its origin is the box's bottom
	centre, at (x, y) of the frame: a bubble's tail ends there, 12 px under the panel. Sizes are
	at scale 100; the frame's scale and alpha apply to the whole box.
**/
class SpeechLine extends Sprite {
	public static inline var TAIL = 12;
	public static inline var TAIL_HALF_WIDTH = 9;
	public static inline var PAD = 12;
	public static inline var CORNER = 14;
	public static inline var TEXT_SIZE = 20;
	public static inline var NAME_SIZE = 17;
	// A text field sets its text 2 px in from its edges.
	public static inline var GUTTER = 2;

	public static inline var BUBBLE_COLOUR = 0xFFFFFF;
	public static inline var BUBBLE_ALPHA = 0.92;
	public static inline var BUBBLE_TEXT = 0x141414;
	public static inline var SUBTITLE_COLOUR = 0x000000;
	public static inline var SUBTITLE_ALPHA = 0.62;
	public static inline var SUBTITLE_TEXT = 0xFFFFFF;

	var panel = new Shape();
	var nameField:TextField;
	var textField:TextField;

	public function new() {
		super();
		addChild(panel);
		nameField = field(SpeechFonts.bold(), NAME_SIZE);
		textField = field(SpeechFonts.regular(), TEXT_SIZE);
		textField.multiline = true;
	}

	public function show(box:SpeechBox) {
		x = box.x;
		y = box.y;
		scaleX = scaleY = box.scale / 100;
		alpha = box.alpha / 100;
		var bottom = box.bubble ? -TAIL : 0;
		var top = bottom - box.height;
		var left = -box.width / 2;
		var g = panel.graphics;
		g.clear();
		g.beginFill(box.bubble ? BUBBLE_COLOUR : SUBTITLE_COLOUR, box.bubble ? BUBBLE_ALPHA : SUBTITLE_ALPHA);
		g.drawRoundRect(left, top, box.width, box.height, CORNER, CORNER);
		if (box.bubble) {
			g.moveTo(-TAIL_HALF_WIDTH, bottom);
			g.lineTo(0, 0);
			g.lineTo(TAIL_HALF_WIDTH, bottom);
			g.lineTo(-TAIL_HALF_WIDTH, bottom);
		}
		g.endFill();

		nameField.visible = box.nameHeight > 0;
		place(nameField, left, top + PAD - GUTTER, box.width, box.nameHeight, box.name, box.colour);
		var textColour = box.bubble ? BUBBLE_TEXT : SUBTITLE_TEXT;
		place(textField, left, top + PAD + box.nameHeight - GUTTER, box.width, box.height - 2 * PAD - box.nameHeight, box.lines.join("\n"),
			textColour);
	}

	static function place(field:TextField, left:Float, top:Float, width:Float, height:Float, value:String, colour:Int) {
		field.x = left + PAD - GUTTER;
		field.y = top;
		field.width = Math.max(width - 2 * PAD + 2 * GUTTER, 1);
		field.height = Math.max(height + 2 * GUTTER, 1);
		field.textColor = colour;
		field.text = value;
	}

	function field(font:String, size:Int):TextField {
		var field = new TextField();
		field.defaultTextFormat = new TextFormat(font, size, 0xFFFFFF);
		field.embedFonts = true;
		field.selectable = false;
		field.mouseEnabled = false;
		addChild(field);
		return field;
	}
}

/** The names of the embedded fonts, read from the fonts themselves. **/
class SpeechFonts {
	static var regularName:String;
	static var boldName:String;

	public static function regular():String {
		if (regularName == null)
			regularName = new SpeechFont().fontName;
		return regularName;
	}

	public static function bold():String {
		if (boldName == null)
			boldName = new SpeechFontBold().fontName;
		return boldName;
	}
}
