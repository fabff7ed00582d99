import flash.display.Shape;
import flash.display.Sprite;
import flash.text.TextField;
import flash.text.TextFieldAutoSize;
import flash.text.TextFormat;
import flash.text.TextFormatAlign;
import MenuPage.MenuRow;
import MenuPage.RowKind;

/**
	One menu page on screen: a banner with the title, a line with the search field and the
	counter, up to ten rows and the description under them, on a panel at the left of the stage.
	It draws what a MenuPage says and decides nothing itself.
**/
class MenuView extends Sprite {
	// Layout in stage pixels (the stage is 1920 x 1080).
	public static inline var LEFT = 96;
	public static inline var TOP = 140;
	public static inline var WIDTH = 720;
	public static inline var PAD = 24;
	public static inline var BANNER_HEIGHT = 84;
	public static inline var INFO_HEIGHT = 48;
	public static inline var ROW_HEIGHT = 52;
	public static inline var MARK_SIZE = 22;
	public static inline var MARK_WIDTH = 44;
	public static inline var SCROLL_WIDTH = 6;

	public static inline var BANNER_COLOUR = 0x1F4E8C;
	public static inline var PANEL_COLOUR = 0x0E1218;
	public static inline var PANEL_ALPHA = 0.86;
	public static inline var HIGHLIGHT_COLOUR = 0x3C78D8;
	public static inline var TEXT_COLOUR = 0xFFFFFF;
	public static inline var DETAIL_COLOUR = 0xB8C4D6;
	public static inline var DIM_COLOUR = 0x8A96A8;

	var panel = new Shape();
	var title:TextField;
	var searchLine:TextField;
	var counter:TextField;
	var rows:Array<RowView> = [];
	var noMatches:TextField;
	var scroll = new Shape();
	var description:TextField;

	public function new() {
		super();
		x = LEFT;
		y = TOP;
		addChild(panel);
		title = field(this, 36, TEXT_COLOUR, true);
		searchLine = field(this, 24, TEXT_COLOUR, false);
		counter = field(this, 24, DETAIL_COLOUR, false, TextFormatAlign.RIGHT);
		for (i in 0...MenuPage.MAX_ROWS) {
			var row = new RowView();
			row.y = BANNER_HEIGHT + INFO_HEIGHT + i * ROW_HEIGHT;
			addChild(row);
			rows.push(row);
		}
		noMatches = field(this, 24, DIM_COLOUR, false);
		addChild(scroll);
		description = field(this, 22, DETAIL_COLOUR, false);
		description.multiline = true;
		description.wordWrap = true;
		description.autoSize = TextFieldAutoSize.LEFT;
	}

	public function show(page:MenuPage) {
		place(title, PAD, (BANNER_HEIGHT - 46) / 2, WIDTH - 2 * PAD, 46, page.title);
		var infoY = BANNER_HEIGHT + (INFO_HEIGHT - 32) / 2;
		var search = page.hasSearch ? page.searchLabel + " " + page.searchText : "";
		place(searchLine, PAD, infoY, WIDTH * 0.7 - PAD, 32, search);
		place(counter, WIDTH * 0.7, infoY, WIDTH * 0.3 - PAD, 32, page.counter == null ? "" : page.counter.toString());

		var rowsTop = BANNER_HEIGHT + INFO_HEIGHT;
		for (i in 0...rows.length) {
			rows[i].visible = i < page.rows.length;
			if (rows[i].visible)
				rows[i].show(page.rows[i], i == page.highlighted);
		}
		var shownRows = page.rows.length;
		noMatches.visible = page.noMatches != null;
		if (noMatches.visible) {
			place(noMatches, PAD + MARK_WIDTH, rowsTop + (ROW_HEIGHT - 32) / 2, WIDTH - 2 * PAD - MARK_WIDTH, 32, page.noMatches);
			shownRows = 1;
		}
		var rowsBottom = rowsTop + shownRows * ROW_HEIGHT;
		scroll.graphics.clear();
		if (page.counter != null && page.counter.count > page.rows.length)
			scrollMark(rowsTop, rowsBottom, page.counter.fraction());

		description.visible = page.description != "";
		description.x = PAD;
		description.y = rowsBottom + PAD / 2;
		description.width = WIDTH - 2 * PAD;
		description.text = page.description;
		var bottom = description.visible ? description.y + description.height + PAD / 2 : rowsBottom + PAD / 2;
		drawPanel(bottom);
		visible = true;
	}

	function drawPanel(bottom:Float) {
		var g = panel.graphics;
		g.clear();
		g.beginFill(PANEL_COLOUR, PANEL_ALPHA);
		g.drawRect(0, 0, WIDTH, bottom);
		g.endFill();
		g.beginFill(BANNER_COLOUR, 0.96);
		g.drawRect(0, 0, WIDTH, BANNER_HEIGHT);
		g.endFill();
	}

	// A thin bar at the right of the rows whose thumb says where the selected row sits in the list.
	function scrollMark(top:Float, bottom:Float, fraction:Float) {
		if (fraction < 0)
			return;
		var g = scroll.graphics;
		g.beginFill(DIM_COLOUR, 0.5);
		g.drawRect(WIDTH - SCROLL_WIDTH, top, SCROLL_WIDTH, bottom - top);
		g.endFill();
		g.beginFill(TEXT_COLOUR, 0.9);
		g.drawRect(WIDTH - SCROLL_WIDTH, top + (bottom - top - ROW_HEIGHT) * fraction, SCROLL_WIDTH, ROW_HEIGHT);
		g.endFill();
	}

	public static function field(parent:Sprite, size:Int, colour:Int, bold:Bool, ?align:TextFormatAlign):TextField {
		var text = new TextField();
		var format = new TextFormat(bold ? MenuFonts.bold() : MenuFonts.regular(), size, colour);
		if (align != null)
			format.align = align;
		text.defaultTextFormat = format;
		text.embedFonts = true;
		text.selectable = false;
		text.mouseEnabled = false;
		parent.addChild(text);
		return text;
	}

	public static function place(text:TextField, x:Float, y:Float, width:Float, height:Float, value:String) {
		text.x = x;
		text.y = y;
		text.width = Math.max(width, 1);
		text.height = height;
		text.text = value;
	}
}

/** One row: the highlight, the mark (checkbox or submenu arrow), the label and the detail. **/
private class RowView extends Sprite {
	var marks = new Shape();
	var label:TextField;
	var detail:TextField;
	var detailColour = -1;

	public function new() {
		super();
		addChild(marks);
		detail = MenuView.field(this, 24, MenuView.DETAIL_COLOUR, false, TextFormatAlign.RIGHT);
		label = MenuView.field(this, 26, MenuView.TEXT_COLOUR, false);
	}

	public function show(row:MenuRow, highlighted:Bool) {
		var g = marks.graphics;
		g.clear();
		var width = MenuView.WIDTH;
		var pad = MenuView.PAD;
		var middle = MenuView.ROW_HEIGHT / 2;
		if (highlighted) {
			g.beginFill(MenuView.HIGHLIGHT_COLOUR, 0.92);
			g.drawRect(0, 2, width, MenuView.ROW_HEIGHT - 4);
			g.endFill();
		}
		var right = width - pad;
		switch (row.kind) {
			case CheckOff | CheckOn:
				checkbox(pad, middle, row.kind == CheckOn);
			case Submenu:
				arrow(right - 12, middle);
				right -= MenuView.MARK_WIDTH - 12;
			case Action:
		}
		var colour = highlighted ? MenuView.TEXT_COLOUR : MenuView.DETAIL_COLOUR;
		if (colour != detailColour) {
			detail.textColor = colour;
			var format = detail.defaultTextFormat;
			format.color = colour;
			detail.defaultTextFormat = format;
			detailColour = colour;
		}
		var labelX = pad + MenuView.MARK_WIDTH;
		// The detail keeps at most the right third; the label gets the rest and is cut at its edge.
		var detailWidth = (right - labelX) / 3;
		MenuView.place(detail, right - detailWidth, middle - 16, detailWidth, 32, row.detail);
		var labelWidth = row.detail == "" ? right - labelX : right - detailWidth - labelX - 12;
		MenuView.place(label, labelX, middle - 17, labelWidth, 34, row.label);
	}

	function checkbox(left:Float, middle:Float, on:Bool) {
		var g = marks.graphics;
		var size = MenuView.MARK_SIZE;
		var top = middle - size / 2;
		g.lineStyle(2, MenuView.TEXT_COLOUR);
		g.drawRect(left, top, size, size);
		g.lineStyle();
		if (on) {
			// A tick drawn as a thick polyline.
			g.lineStyle(4, MenuView.TEXT_COLOUR);
			g.moveTo(left + 4, middle);
			g.lineTo(left + 9, top + size - 5);
			g.lineTo(left + size - 4, top + 4);
			g.lineStyle();
		}
	}

	function arrow(tip:Float, middle:Float) {
		var g = marks.graphics;
		g.beginFill(MenuView.TEXT_COLOUR);
		g.moveTo(tip - 10, middle - 9);
		g.lineTo(tip, middle);
		g.lineTo(tip - 10, middle + 9);
		g.lineTo(tip - 10, middle - 9);
		g.endFill();
	}
}

/** The names of the embedded fonts, read from the fonts themselves. **/
class MenuFonts {
	static var regularName:String;
	static var boldName:String;

	public static function regular():String {
		if (regularName == null)
			regularName = new MenuFont().fontName;
		return regularName;
	}

	public static function bold():String {
		if (boldName == null)
			boldName = new MenuFontBold().fontName;
		return boldName;
	}
}
